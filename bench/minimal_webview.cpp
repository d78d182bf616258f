// The baseline of the start-up and memory benchmarks: the least a WebKitGTK
// program does to show a page in a 1280 x 840 window. It is the one file
// outside the GTK backend that uses the toolkit directly, on purpose.
//
//   minimal_webview PAGE [--exit-after-load]
//
// PAGE is a file path or a URL. When the page has loaded and when its first
// frame was drawn, a line goes to standard output with the time on the
// monotonic clock (CLOCK_MONOTONIC, milliseconds), so a script can measure
// from the exec it did itself.

#include <cstdio>
#include <cstring>
#include <ctime>
#include <gtk/gtk.h>
#include <string>
#include <webkit2/webkit2.h>

namespace {

struct State {
    bool exit_after_load { false };
    bool committed { false };
    bool painted { false };
    bool loaded { false };
};

long long monotonic_ms()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void maybe_exit(const State& state)
{
    if (state.exit_after_load && state.loaded && state.painted)
        gtk_main_quit();
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    auto& state = *static_cast<State*>(data);
    if (event == WEBKIT_LOAD_COMMITTED)
        state.committed = true;
    if (event == WEBKIT_LOAD_FINISHED && !state.loaded) {
        state.loaded = true;
        std::printf("minimal_webview: loaded %lld\n", monotonic_ms());
        std::fflush(stdout);
        maybe_exit(state);
    }
}

gboolean on_draw(GtkWidget*, cairo_t*, gpointer data)
{
    // The first draw of the view after the page was committed: the page's
    // first frame reaches the window.
    auto& state = *static_cast<State*>(data);
    if (state.committed && !state.painted) {
        state.painted = true;
        std::printf("minimal_webview: painted %lld\n", monotonic_ms());
        std::fflush(stdout);
        maybe_exit(state);
    }
    return FALSE;
}

std::string page_uri(const char* page)
{
    if (std::strstr(page, "://") || std::strncmp(page, "data:", 5) == 0)
        return page;
    gchar* absolute = g_canonicalize_filename(page, nullptr);
    gchar* uri = g_filename_to_uri(absolute, nullptr, nullptr);
    std::string result = uri ? uri : "";
    g_free(uri);
    g_free(absolute);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PAGE [--exit-after-load]\n", argv[0]);
        return 2;
    }
    State state;
    state.exit_after_load = argc > 2 && std::strcmp(argv[2], "--exit-after-load") == 0;
    const std::string uri = page_uri(argv[1]);
    if (uri.empty()) {
        std::fprintf(stderr, "minimal_webview: cannot make a URL of %s\n", argv[1]);
        return 2;
    }
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "minimal_webview: cannot open the display\n");
        return 1;
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Ferlix");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 840);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &state);
    g_signal_connect_after(view, "draw", G_CALLBACK(on_draw), &state);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
