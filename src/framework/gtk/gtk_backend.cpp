#include "framework/gtk/gtk_backend.h"

#include "framework/gtk/callback_guard.h"
#include "framework/gtk/gtk_menu_item.h"
#include "framework/gtk/gtk_tray.h"
#include "framework/gtk/gtk_window.h"
#include "platform/known_dirs.h"

#include <csignal>
#include <cstdio>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <mutex>

namespace ferlix::fw {

namespace gtk {

namespace {

// GTK is initialised once per process; every later backend shares it.
Result<> init_gtk()
{
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        // Without argv GTK knows no program name, and the X window class
        // (which window managers and trays go by) would be empty.
        if (!g_get_prgname())
            if (auto exe = platform::executable_path(); exe && !exe->filename().empty())
                g_set_prgname(exe->filename().c_str());
        ok = gtk_init_check(nullptr, nullptr);
    });
    if (!ok)
        return fail("cannot open the display: GTK needs an X11 or Wayland session (DISPLAY or WAYLAND_DISPLAY)");
    return {};
}

class GtkBackend;

// One GSource per backend carries the wake-ups: a ready time of 0 set from
// any thread makes the main context dispatch it once. Unlike an idle added
// per wake, it cannot outlive the backend.
struct WakeSource {
    GSource source;
    GtkBackend* backend;
};

class GtkBackend final : public Backend {
public:
    GtkBackend();
    ~GtkBackend() override;
    GtkBackend(const GtkBackend&) = delete;
    GtkBackend& operator=(const GtkBackend&) = delete;

    Result<std::unique_ptr<WindowBackend>> create_window(
        const WindowConfig& config, const Context& context, WindowCallbacks callbacks) override;
    Result<std::unique_ptr<MenuItemBackend>> create_menu_item(const MenuItemSpec& desc) override;
    Result<std::unique_ptr<TrayBackend>> create_tray(TraySpec desc) override;
    int run(LoopHooks hooks) override;
    void wake() override;
    void quit(int exit_code) override;

    static gboolean dispatch_wake(GSource* source, GSourceFunc, gpointer);

private:
    static gboolean on_start(gpointer self);
    static gboolean on_session_signal(gpointer self);
    void start();
    void drain();

    Result<> m_init;
    GSource* m_wake { nullptr };
    GMainLoop* m_loop { nullptr };
    guint m_start_id { 0 };
    LoopHooks m_hooks;
    bool m_running { false };
    bool m_wake_deferred { false };
    bool m_quit { false };
    int m_exit_code { 0 };
};

GSourceFuncs wake_funcs {
    .prepare = nullptr,
    .check = nullptr,
    .dispatch = &GtkBackend::dispatch_wake,
    .finalize = nullptr,
    .closure_callback = nullptr,
    .closure_marshal = nullptr,
};

GtkBackend::GtkBackend()
    : m_init(init_gtk())
{
    m_wake = g_source_new(&wake_funcs, sizeof(WakeSource));
    reinterpret_cast<WakeSource*>(m_wake)->backend = this;
    g_source_set_name(m_wake, "ferlix main-thread queue");
    g_source_set_ready_time(m_wake, -1);
    g_source_attach(m_wake, nullptr);
}

GtkBackend::~GtkBackend()
{
    if (m_start_id)
        g_source_remove(m_start_id);
    g_source_destroy(m_wake);
    g_source_unref(m_wake);
}

gboolean GtkBackend::dispatch_wake(GSource* source, GSourceFunc, gpointer)
{
    // Re-armed before the drain: a post that comes in while it runs asks for
    // the next dispatch and is not lost.
    g_source_set_ready_time(source, -1);
    reinterpret_cast<WakeSource*>(source)->backend->drain();
    return G_SOURCE_CONTINUE;
}

void GtkBackend::drain()
{
    // A context iteration before the loop is ready (a nested one in a
    // toolkit call) must not run posted tasks ahead of the set-up.
    if (!m_running) {
        m_wake_deferred = true;
        return;
    }
    guarded("the main-thread queue", [&] {
        if (m_hooks.drain)
            m_hooks.drain();
    });
}

gboolean GtkBackend::on_start(gpointer self)
{
    static_cast<GtkBackend*>(self)->start();
    return G_SOURCE_REMOVE;
}

void GtkBackend::start()
{
    m_start_id = 0;
    const bool ready = guarded("the start of the event loop", [&] {
        if (m_hooks.on_ready)
            m_hooks.on_ready();
    });
    m_running = true;
    if (!ready) {
        quit(1);
        return;
    }
    if (std::exchange(m_wake_deferred, false))
        g_source_set_ready_time(m_wake, 0);
}

gboolean GtkBackend::on_session_signal(gpointer self)
{
    static_cast<GtkBackend*>(self)->quit(0);
    return G_SOURCE_CONTINUE;
}

int GtkBackend::run(LoopHooks hooks)
{
    if (!m_init) {
        std::fprintf(stderr, "ferlix: %s\n", m_init.error().message().c_str());
        return 1;
    }
    if (m_quit)
        return m_exit_code;
    m_hooks = std::move(hooks);
    m_loop = g_main_loop_new(nullptr, FALSE);
    // The first thing the loop does, so on_ready sees a running loop.
    m_start_id = g_idle_add_full(G_PRIORITY_HIGH, &on_start, this, nullptr);
    // The session ends the program with these at logout; ending the loop
    // lets the exit hooks stop the Host and release the instance lock.
    std::vector<guint> signal_sources;
    for (const int signal : { SIGTERM, SIGINT, SIGHUP })
        signal_sources.push_back(g_unix_signal_add(signal, &on_session_signal, this));
    g_main_loop_run(m_loop);
    for (const guint source : signal_sources)
        g_source_remove(source);
    m_running = false;
    g_main_loop_unref(std::exchange(m_loop, nullptr));
    m_hooks = {};
    return m_exit_code;
}

void GtkBackend::wake()
{
    // Thread-safe in GLib: wakes the main context if it sleeps.
    g_source_set_ready_time(m_wake, 0);
}

void GtkBackend::quit(int exit_code)
{
    m_exit_code = exit_code;
    m_quit = true;
    if (m_loop)
        g_main_loop_quit(m_loop);
}

Result<std::unique_ptr<WindowBackend>> GtkBackend::create_window(
    const WindowConfig& config, const Context& context, WindowCallbacks callbacks)
{
    if (!m_init)
        return fail(m_init.error());
    auto window = GtkWebViewWindow::create(config, context, std::move(callbacks));
    if (!window)
        return fail(window.error());
    return std::unique_ptr<WindowBackend>(std::move(*window));
}

Result<std::unique_ptr<MenuItemBackend>> GtkBackend::create_menu_item(const MenuItemSpec& desc)
{
    if (!m_init)
        return fail(m_init.error());
    return std::make_unique<GtkMenuItemBackend>(desc);
}

Result<std::unique_ptr<TrayBackend>> GtkBackend::create_tray(TraySpec desc)
{
    if (!m_init)
        return fail(m_init.error());
    auto tray = GtkTray::create(std::move(desc));
    if (!tray)
        return fail(tray.error());
    return std::unique_ptr<TrayBackend>(std::move(*tray));
}

} // namespace

} // namespace gtk

std::unique_ptr<Backend> make_gtk_backend()
{
    return std::make_unique<gtk::GtkBackend>();
}

} // namespace ferlix::fw
