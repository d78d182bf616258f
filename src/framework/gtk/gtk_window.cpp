#include "framework/gtk/gtk_window.h"

#include "framework/commands.h"
#include "framework/gtk/app_protocol.h"
#include "framework/gtk/app_url.h"
#include "framework/gtk/browser_args.h"
#include "framework/gtk/callback_guard.h"
#include "framework/gtk/page_channel.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace ferlix::fw::gtk {

namespace {

// Labels name directories below; keep them to one plain path component.
std::string directory_name(std::string_view label)
{
    std::string name;
    for (const char c : label) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
            || c == '_' || c == '.';
        name += plain ? c : '_';
    }
    if (name.empty() || name == "." || name == "..")
        name = "window";
    return name;
}

// Creates `root`/`sub` and makes every level of `sub` private to the user,
// also one an earlier version left open. WebKit makes what it keeps inside
// readable by all (cached pages, sign-in URLs among them), so the walls are
// ours. Failures are left to WebKit, which then works without a store.
void make_private_dirs(const std::filesystem::path& root, const std::filesystem::path& sub)
{
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    auto dir = root;
    for (const auto& part : sub) {
        dir /= part;
        (void)::mkdir(dir.c_str(), S_IRWXU);
        struct stat st { };
        // Only a directory of our own, never through a link.
        if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
            && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
            (void)::chmod(dir.c_str(), S_IRWXU);
    }
}

// Cookies, local storage and caches go below the user's own data and cache
// directories, under the application's identifier, one directory per window.
GObjectPtr<WebKitWebContext> make_web_context(const WindowConfig& config, const Context& context)
{
    std::string app = context.config.identifier;
    if (app.empty())
        app = g_get_prgname() ? g_get_prgname() : "ferlix";
    const auto sub = std::filesystem::path(directory_name(app)) / "webkit" / directory_name(config.label);
    make_private_dirs(g_get_user_data_dir(), sub);
    make_private_dirs(g_get_user_cache_dir(), sub);
    const auto data = (std::filesystem::path(g_get_user_data_dir()) / sub).string();
    const auto cache = (std::filesystem::path(g_get_user_cache_dir()) / sub).string();
    auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    auto web_context
        = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
    register_app_protocol(web_context.get(), context.assets);
    return web_context;
}

GObjectPtr<GtkWidget> make_web_view(
    const WindowConfig& config, WebKitWebContext* web_context, WebKitUserContentManager* content_manager)
{
    const auto switches = parse_web_view_switches(config.additional_browser_args);

    auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(settings.get(), config.devtools);
    if (switches.media_stream) {
        webkit_settings_set_enable_media_stream(settings.get(), TRUE);
        webkit_settings_set_enable_mediasource(settings.get(), TRUE);
    }
    // WebKit's own default lets only silent media start by itself.
    const WebKitAutoplayPolicy autoplay
        = switches.autoplay_without_gesture ? WEBKIT_AUTOPLAY_ALLOW : WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND;
    auto policies = GObjectPtr<WebKitWebsitePolicies>::adopt(
        webkit_website_policies_new_with_policies("autoplay", autoplay, nullptr));

    // The website policies can only be given at construction.
    auto* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "settings", settings.get(),
        "website-policies", policies.get(), "user-content-manager", content_manager, nullptr));
    return GObjectPtr<GtkWidget>::ref_sink(view);
}

void set_icon(GtkWindow* window, const Icon& icon)
{
    const auto width = static_cast<std::size_t>(icon.width);
    const auto height = static_cast<std::size_t>(icon.height);
    if (width == 0 || height == 0 || icon.rgba.size() != width * height * 4)
        return;
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
        static_cast<int>(width), static_cast<int>(height), static_cast<int>(width * 4)));
    g_bytes_unref(bytes);
    gtk_window_set_icon(window, pixbuf.get());
}

// Benchmarks only, off unless FERLIX_BENCH_REPORT names a file: once the first
// page of the process has finished loading and drawn a frame, that file gets
// "painted <ms>" on CLOCK_MONOTONIC, the clock the benchmark script reads.
struct BenchReport {
    const char* path { std::getenv("FERLIX_BENCH_REPORT") };
    bool committed { false };
    bool loaded { false };
    bool drawn { false };
    bool written { false };
};

BenchReport& bench_report()
{
    static BenchReport report;
    return report;
}

void bench_report_write()
{
    auto& report = bench_report();
    if (report.written || !report.loaded || !report.drawn)
        return;
    report.written = true;
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    if (std::FILE* out = std::fopen(report.path, "w")) {
        std::fprintf(out, "painted %lld\n", static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
        std::fclose(out);
    }
}

void on_bench_load(WebKitWebView*, WebKitLoadEvent event, gpointer)
{
    auto& report = bench_report();
    report.committed = report.committed || event == WEBKIT_LOAD_COMMITTED;
    report.loaded = report.loaded || event == WEBKIT_LOAD_FINISHED;
    bench_report_write();
}

gboolean on_bench_draw(GtkWidget*, cairo_t*, gpointer)
{
    auto& report = bench_report();
    report.drawn = report.drawn || report.committed;
    bench_report_write();
    return FALSE;
}

GtkWebViewWindow* self_of(gpointer data)
{
    return static_cast<GtkWebViewWindow*>(data);
}

} // namespace

GtkWebViewWindow::GtkWebViewWindow(WindowCallbacks callbacks)
    : m_callbacks(std::move(callbacks))
{
}

Result<std::unique_ptr<GtkWebViewWindow>> GtkWebViewWindow::create(
    const WindowConfig& config, const Context& context, WindowCallbacks callbacks)
{
    std::unique_ptr<GtkWebViewWindow> self(new GtkWebViewWindow(std::move(callbacks)));
    self->m_web_context = make_web_context(config, context);
    self->m_content_manager = make_channel_content_manager();
    self->m_view = make_web_view(config, self->m_web_context.get(), self->m_content_manager.get());
    if (!self->m_view)
        return fail("cannot create the web view of window " + config.label);

    self->m_window = GObjectPtr<GtkWidget>::ref_sink(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    auto* window = GTK_WINDOW(self->m_window.get());
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, config.width, config.height);
    gtk_window_set_resizable(window, config.resizable);
    if (!config.resizable)
        // A fixed-size window takes its size from its content, not the default.
        gtk_widget_set_size_request(self->m_view.get(), config.width, config.height);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_deletable(window, config.closable);
    gtk_window_set_keep_above(window, config.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, config.skip_taskbar);
    gtk_window_set_focus_on_map(window, config.focus);
    if (config.center)
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (context.default_window_icon)
        set_icon(window, *context.default_window_icon);

    gtk_container_add(GTK_CONTAINER(window), self->m_view.get());
    gtk_widget_show(self->m_view.get());
    self->connect_signals();
    self->m_media_prompt = std::make_unique<MediaPrompt>(window, self->web_view(),
        [grants = context.grants, label = config.label](std::string_view uri, const MediaRequest& request) {
            return decide_media_request(grants, label, label, uri, request);
        });
    if (bench_report().path && !bench_report().written) {
        g_signal_connect(self->m_view.get(), "load-changed", G_CALLBACK(on_bench_load), nullptr);
        g_signal_connect_after(self->m_view.get(), "draw", G_CALLBACK(on_bench_draw), nullptr);
    }

    if (!config.maximizable || !config.minimizable) {
        // Window-manager functions live on the realized window; with
        // GDK_FUNC_ALL set, the other bits name what is taken away.
        gtk_widget_realize(self->m_window.get());
        int functions = GDK_FUNC_ALL;
        if (!config.maximizable)
            functions |= GDK_FUNC_MAXIMIZE;
        if (!config.minimizable)
            functions |= GDK_FUNC_MINIMIZE;
        gdk_window_set_functions(gtk_widget_get_window(self->m_window.get()), static_cast<GdkWMFunction>(functions));
    }
    if (config.maximized)
        gtk_window_maximize(window);
    if (config.fullscreen)
        gtk_window_fullscreen(window);

    self->m_start_url = window_start_url(config.url);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(self->m_view.get()), self->m_start_url.c_str());
    if (config.visible)
        gtk_widget_show(self->m_window.get());
    return self;
}

GtkWebViewWindow::~GtkWebViewWindow()
{
    // No events reach the framework while it takes the window down.
    m_signals.clear();
    if (m_window && !m_destroyed)
        gtk_widget_destroy(m_window.get());
}

void GtkWebViewWindow::connect_signals()
{
    auto* window = m_window.get();
    m_signals.push_back(connect_signal(window, "delete-event", &on_delete, this));
    m_signals.push_back(connect_signal(window, "destroy", &on_destroy, this));
    m_signals.push_back(connect_signal(window, "configure-event", &on_configure, this));
    m_signals.push_back(connect_signal(m_view.get(), "load-changed", &on_load_changed, this));
    const std::string page_call = std::string("script-message-with-reply-received::") + CHANNEL_HANDLER;
    m_signals.push_back(connect_signal(m_content_manager.get(), page_call.c_str(), &on_page_call, this));
    m_signals.push_back(connect_signal(window, "window-state-event", &on_window_state, this));
    m_signals.push_back(connect_signal(window, "focus-in-event", &on_focus_change, this));
    m_signals.push_back(connect_signal(window, "focus-out-event", &on_focus_change, this));
    m_signals.push_back(connect_signal(window, "notify::scale-factor", &on_scale_change, this));
    if (auto* settings = gtk_settings_get_for_screen(gtk_widget_get_screen(window))) {
        m_signals.push_back(connect_signal(settings, "notify::gtk-theme-name", &on_theme_change, this));
        m_signals.push_back(
            connect_signal(settings, "notify::gtk-application-prefer-dark-theme", &on_theme_change, this));
    }
}

bool GtkWebViewWindow::report(WindowEventKind kind)
{
    return !m_callbacks.on_event || m_callbacks.on_event(kind);
}

gboolean GtkWebViewWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data)
{
    // TRUE stops the close. A handler that threw keeps the window: losing
    // it to a fault would be worse than a close that needs a second try.
    return guarded("the close request", TRUE,
        [&]() -> gboolean { return self_of(data)->report(WindowEventKind::CloseRequested) ? FALSE : TRUE; });
}

void GtkWebViewWindow::on_destroy(GtkWidget*, gpointer data)
{
    guarded("the window's destruction", [&] {
        auto* self = self_of(data);
        self->m_destroyed = true;
        (void)self->report(WindowEventKind::Destroyed);
    });
}

gboolean GtkWebViewWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data)
{
    guarded("a window configure event", [&] {
        auto* self = self_of(data);
        const GdkRectangle now { event->x, event->y, event->width, event->height };
        const GdkRectangle before = self->m_geometry;
        const bool first = !self->m_configured;
        self->m_geometry = now;
        self->m_configured = true;
        if (first)
            return;
        if (now.width != before.width || now.height != before.height)
            (void)self->report(WindowEventKind::Resized);
        if (now.x != before.x || now.y != before.y)
            (void)self->report(WindowEventKind::Moved);
    });
    return FALSE;
}

gboolean GtkWebViewWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data)
{
    auto* self = self_of(data);
    self->m_minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    self->m_maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    self->m_fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
}

gboolean GtkWebViewWindow::on_focus_change(GtkWidget*, GdkEventFocus*, gpointer data)
{
    // One kind for gaining and losing focus: is_focused() tells which.
    guarded("a focus event", [&] { (void)self_of(data)->report(WindowEventKind::Focused); });
    return FALSE;
}

void GtkWebViewWindow::on_scale_change(GObject*, GParamSpec*, gpointer data)
{
    guarded("a scale change", [&] { (void)self_of(data)->report(WindowEventKind::ScaleFactorChanged); });
}

void GtkWebViewWindow::on_theme_change(GObject*, GParamSpec*, gpointer data)
{
    guarded("a theme change", [&] { (void)self_of(data)->report(WindowEventKind::ThemeChanged); });
}

Result<> GtkWebViewWindow::alive() const
{
    if (m_destroyed || !m_window)
        return fail("the window is gone");
    return {};
}

Result<> GtkWebViewWindow::navigate(const std::string& url)
{
    if (auto ok = alive(); !ok)
        return ok;
    if (!same_document(current_url(), url)) {
        m_loading = true;
        m_committed = false;
    }
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(m_view.get()), url.c_str());
    return {};
}

Result<> GtkWebViewWindow::eval(const std::string& script)
{
    if (auto ok = alive(); !ok)
        return ok;
    if (m_loading) {
        // A page that never finishes loading must not grow the queue forever.
        constexpr std::size_t MAX_PENDING_SCRIPTS = 256;
        if (m_pending_scripts.size() == MAX_PENDING_SCRIPTS)
            m_pending_scripts.erase(m_pending_scripts.begin());
        m_pending_scripts.push_back(script);
        return {};
    }
    run_script(script);
    return {};
}

void GtkWebViewWindow::run_script(const std::string& script)
{
    // No callback: the result and any script error are of no interest.
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(m_view.get()), script.data(),
        static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkWebViewWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    guarded("a page load", [&] {
        auto* self = self_of(data);
        if (event == WEBKIT_LOAD_STARTED) {
            self->m_loading = true;
            self->m_committed = false;
        } else if (event == WEBKIT_LOAD_COMMITTED) {
            self->m_committed = true;
        } else if (event == WEBKIT_LOAD_FINISHED && self->m_committed) {
            self->m_loading = false;
            auto scripts = std::exchange(self->m_pending_scripts, {});
            for (const auto& script : scripts)
                self->run_script(script);
        }
    });
}

gboolean GtkWebViewWindow::on_page_call(
    WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data)
{
    // Every call is answered, also after a fault, or the page's promise
    // would wait forever.
    auto answer = guarded("a page's command call", error_answer("command failed"), [&] {
        auto* self = self_of(data);
        const auto received = read_message(message);
        if (!received)
            return error_answer("invalid command call: not a text");
        if (received->oversized)
            return oversized_call_answer(received->call);
        if (!self->m_callbacks.on_command)
            return error_answer("this window takes no commands");
        // The page's context is what the web view shows now, never what the
        // page says about itself. While a navigation is in flight the view
        // already names the next page and the old document still runs: a
        // call from a document other than the one the view names speaks for
        // no page, so every key is refused.
        std::string uri = self->current_url();
        if (received->document_url != uri)
            uri.clear();
        return self->m_callbacks.on_command(uri, received->call);
    });
    answer_call(reply, message, answer);
    return TRUE;
}

Result<> GtkWebViewWindow::show()
{
    if (auto ok = alive(); !ok)
        return ok;
    // Not gtk_window_present: that also deiconifies and takes the focus,
    // which a plain show must not do to a minimized window.
    gtk_widget_show(m_window.get());
    return {};
}

Result<> GtkWebViewWindow::hide()
{
    if (auto ok = alive(); !ok)
        return ok;
    gtk_widget_hide(m_window.get());
    return {};
}

Result<> GtkWebViewWindow::unminimize()
{
    if (auto ok = alive(); !ok)
        return ok;
    gtk_window_deiconify(GTK_WINDOW(m_window.get()));
    // The window manager confirms later; a set_focus right after this must
    // already see a restored window. A refusal comes back as a state event.
    m_minimized = false;
    return {};
}

Result<> GtkWebViewWindow::set_focus()
{
    if (auto ok = alive(); !ok)
        return ok;
    // Focus goes only to a window on screen; presenting a hidden or minimized
    // one would show or restore it as a side effect.
    if (!is_visible() || is_minimized())
        return {};
    // GTK turns GDK_CURRENT_TIME into the X server's user time, so the window
    // manager's focus-stealing rules see a genuine request.
    gtk_window_present_with_time(GTK_WINDOW(m_window.get()), GDK_CURRENT_TIME);
    return {};
}

Result<> GtkWebViewWindow::close()
{
    if (auto ok = alive(); !ok)
        return ok;
    // The same road as the close button: a delete event the handler may refuse.
    gtk_window_close(GTK_WINDOW(m_window.get()));
    return {};
}

std::string GtkWebViewWindow::title() const
{
    if (m_destroyed || !m_window)
        return {};
    const char* title = gtk_window_get_title(GTK_WINDOW(m_window.get()));
    return title ? title : "";
}

bool GtkWebViewWindow::is_visible() const
{
    return !m_destroyed && m_window && gtk_widget_get_visible(m_window.get());
}

bool GtkWebViewWindow::is_minimized() const
{
    return !m_destroyed && m_minimized;
}

bool GtkWebViewWindow::is_maximized() const
{
    return !m_destroyed && m_maximized;
}

bool GtkWebViewWindow::is_fullscreen() const
{
    return !m_destroyed && m_fullscreen;
}

bool GtkWebViewWindow::is_focused() const
{
    return !m_destroyed && m_window && gtk_window_is_active(GTK_WINDOW(m_window.get()));
}

std::pair<int, int> GtkWebViewWindow::inner_size() const
{
    if (m_destroyed || !m_window)
        return { 0, 0 };
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(m_window.get()), &width, &height);
    return { width, height };
}

double GtkWebViewWindow::scale_factor() const
{
    if (m_destroyed || !m_window)
        return 1.0;
    return gtk_widget_get_scale_factor(m_window.get());
}

std::string GtkWebViewWindow::start_url() const
{
    return m_start_url;
}

std::string GtkWebViewWindow::current_url() const
{
    if (m_destroyed || !m_view)
        return {};
    const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(m_view.get()));
    return uri ? uri : "";
}

} // namespace ferlix::fw::gtk
