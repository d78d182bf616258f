/*
 * Runs the application's life on one main thread and lets other threads in through a queue. Each
 * App handle shares a single AppInner, which holds the windows, trays, plug-ins and flags. run()
 * installs the loop hooks; the ready hook creates the configured windows, calls the set-up hook
 * and then announces Ready. Work from elsewhere arrives by post() or run_on_main_and_wait(). The
 * first exit() task to run ends the loop, after which run() closes the queue, announces Exit and
 * clears trays and windows.
 */
#include "framework/app.h"

#include "framework/app_inner.h"
#include "framework/commands.h"
#include "framework/window.h"
#include "platform/app_dirs.h"
#include "platform/known_dirs.h"

#include <cstdio>
#include <cstdlib>
#include <future>

namespace ferlix::fw {

// Takes no lock. The main thread alone changes the map and may call this freely; another thread
// must hold windows_mutex, as get_window() does. The pointer stays valid until that label is
// erased, since map nodes don't move.
WindowSlot* AppInner::find_window(std::string_view label)
{
    const auto it = windows.find(label);
    return it == windows.end() ? nullptr : &it->second;
}

App::App(std::shared_ptr<AppInner> inner)
    : m_inner(std::move(inner))
{
}

const Context& App::context() const
{
    return m_inner->context;
}
StateRegistry& App::state() const
{
    return m_inner->state;
}
AsyncRuntime& App::async_runtime() const
{
    return m_inner->async;
}
Clock& App::clock() const
{
    return *m_inner->clock;
}
bool App::is_main_thread() const
{
    return m_inner->on_main_thread();
}

std::shared_ptr<Window> App::get_window(std::string_view label) const
{
    // run() sets loop_ended before it clears the map under this same lock. The Window gets the
    // label and not the slot, because the slot may be erased while the caller still holds the
    // Window.
    std::lock_guard lock(m_inner->windows_mutex);
    if (m_inner->loop_ended || !m_inner->find_window(label))
        return nullptr;
    return std::make_shared<Window>(m_inner, std::string(label));
}

platform::AppDirs App::dirs() const
{
    platform::AppDirs dirs;
    // A failure is stored in resource_dir and not returned, so the other directories stay usable.
    // With no resource_dir set, /opt/x/app gives /opt/x, while a bare app has no parent path and
    // gives the error.
    dirs.executable = platform::executable_path();
    // The resource directory is the executable's own, as on the product's
    // platform; the tree there is laid out by the installer.
    if (m_inner->resource_dir)
        dirs.resource_dir = *m_inner->resource_dir;
    else if (dirs.executable && dirs.executable->has_parent_path())
        dirs.resource_dir = dirs.executable->parent_path();
    else
        dirs.resource_dir = fail("cannot determine the resource directory");
    dirs.app_log_dir = platform::user_log_dir(m_inner->context.config.identifier);
    return dirs;
}

Result<> App::post(Task task) const
{
    return m_inner->queue.post(std::move(task));
}

Result<> App::exit(int exit_code) const
{
    return m_inner->queue.post([inner = m_inner, exit_code] {
        // The first exit wins. If exit(0) and then exit(3) both run, the second finds the flag set
        // and returns, so listeners hear ExitRequested once and the loop gets code 0.
        if (inner->quit_requested.exchange(true))
            return;
        const App app(inner);
        const RunEvent event { RunEventKind::ExitRequested, exit_code };
        for (const auto& plugin : inner->plugins)
            plugin->on_event(app, event);
        if (inner->run_event_hook)
            inner->run_event_hook(app, event);
        inner->backend->quit(exit_code);
    });
}

Result<> App::run_on_main_and_wait(Task task) const
{
    // Comes before the thread test, so a call on the main thread also fails once the queue is
    // closed.
    if (m_inner->queue.closed())
        return fail("the event loop has ended");
    // Posting and waiting here would hang: the thread that waits is the one that has to drain the
    // queue.
    if (is_main_thread()) {
        task();
        return {};
    }
    // The promise moves into the queued task. If that task is destroyed unrun, the promise goes
    // with it and get() throws future_error, which is what wakes the waiting thread. Callers must
    // not wait while holding a lock the task needs.
    std::promise<void> done;
    auto finished = done.get_future();
    auto posted = m_inner->queue.post([task = std::move(task), done = std::move(done)]() mutable {
        task();
        done.set_value();
    });
    if (!posted)
        return posted;
    try {
        finished.get();
    } catch (const std::future_error&) {
        // The loop ended with the task still queued: it was dropped unrun.
        return fail("the event loop has ended");
    }
    return {};
}

void App::cleanup_before_exit() const
{
    (void)run_on_main_and_wait([inner = m_inner] {
        inner->trays.clear();
        for (auto& [label, slot] : inner->windows)
            if (slot.backend)
                (void)slot.backend->hide();
    });
}

namespace {

Result<std::shared_ptr<MenuItem>> make_item(const std::shared_ptr<AppInner>& inner, const MenuItemSpec& desc)
{
    if (!inner->on_main_thread())
        return fail("menu items are created on the main thread");
    auto backend = inner->backend->create_menu_item(desc);
    if (!backend)
        return fail(backend.error());
    return std::make_shared<MenuItem>(inner, desc.id, std::move(*backend));
}

} // namespace

Result<std::shared_ptr<MenuItem>> App::create_menu_item(std::string id, std::string text, bool enabled) const
{
    return make_item(
        m_inner, { .kind = MenuItemKind::Item, .id = std::move(id), .text = std::move(text), .enabled = enabled });
}

Result<std::shared_ptr<MenuItem>> App::create_check_item(
    std::string id, std::string text, bool enabled, bool checked) const
{
    return make_item(m_inner,
        { .kind = MenuItemKind::Check,
            .id = std::move(id),
            .text = std::move(text),
            .enabled = enabled,
            .checked = checked });
}

Result<std::shared_ptr<MenuItem>> App::create_separator() const
{
    MenuItemSpec desc;
    desc.kind = MenuItemKind::Separator;
    return make_item(m_inner, desc);
}

Result<> App::create_tray(TrayOptions options) const
{
    if (!is_main_thread())
        return fail("the tray icon is created on the main thread");
    TraySpec desc;
    desc.id = options.id;
    desc.icon = std::move(options.icon);
    desc.tooltip = std::move(options.tooltip);
    desc.menu_on_left_click = options.menu_on_left_click;
    // Has to come before the callback below moves options.menu away, or the tray's menu would be
    // empty.
    for (const auto& item : options.menu)
        desc.menu.push_back(item->backend());
    // The tray keeps the items alive as long as it shows them.
    desc.on_menu_event = [weak = std::weak_ptr(m_inner), handler = std::move(options.on_menu_event),
                             items = std::move(options.menu)](const std::string& id) {
        // AppInner owns the tray, so a strong pointer held by the tray's callback would form a
        // cycle.
        if (auto inner = weak.lock(); inner && handler)
            handler(App(inner), id);
    };
    auto tray = m_inner->backend->create_tray(std::move(desc));
    if (!tray)
        return fail(tray.error());
    m_inner->trays.push_back({ .id = std::move(options.id), .backend = std::move(*tray) });
    return {};
}

bool App::is_tray_shown(std::string_view id) const
{
    // Stays false if the call fails or no slot matches. Ids are not checked for duplicates, so one
    // shown icon among several with the same id is enough.
    bool shown = false;
    (void)run_on_main_and_wait([&] {
        for (const auto& slot : m_inner->trays)
            if (slot.id == id && slot.backend->is_shown())
                shown = true;
    });
    return shown;
}

int App::run(std::function<void(const App&, const RunEvent&)> on_run_event)
{
    auto& inner = *m_inner;
    LoopHooks hooks;
    hooks.on_ready = [this] {
        auto& in = *m_inner;
        for (const auto& plugin : in.plugins)
            plugin->on_loop_start(App(m_inner));
        for (const auto& config : in.context.config.windows) {
            if (!config.create)
                continue;
            const std::string label = config.label;
            WindowCallbacks callbacks;
            // Weak, because AppInner owns the window that is given this callback. With AppInner
            // gone nobody is left to object, so the close may go ahead.
            callbacks.on_event = [weak = std::weak_ptr(m_inner), label](WindowEventKind kind) {
                auto locked = weak.lock();
                if (!locked)
                    return true;
                WindowEvent event(kind);
                // Handlers may register further handlers; run a snapshot.
                std::vector<std::function<void(WindowEvent&)>> handlers;
                if (auto* slot = locked->find_window(label))
                    handlers = slot->handlers;
                for (auto& handler : handlers)
                    handler(event);
                // Erasing the slot right here would destroy the window backend while its callback
                // is still running. If the queue is already closed the post fails, and run()
                // clears the whole map anyway.
                if (kind == WindowEventKind::Destroyed) {
                    // Gone from the registry once the backend's callback has
                    // returned; lookups by label find nothing from then on.
                    (void)locked->queue.post([weak, label] {
                        if (auto owner = weak.lock()) {
                            std::lock_guard lock(owner->windows_mutex);
                            owner->windows.erase(label);
                        }
                    });
                }
                return !event.close_prevented();
            };
            // Each window's channel carries its own label: a page cannot
            // speak for another window.
            callbacks.on_command
                = [weak = std::weak_ptr(m_inner), label](const std::string& page_uri, std::string_view call) {
                      auto locked = weak.lock();
                      if (!locked)
                          return error_answer("the application has ended");
                      return dispatch_command(
                          App(locked), { .window_label = label, .webview_label = label, .page_uri = page_uri }, call);
                  };
            // Called without windows_mutex: a callback fired during creation may call
            // get_window(), and one thread can't lock a std::mutex twice. Until the insertion
            // below, such a lookup finds nothing new under this label.
            auto window = in.backend->create_window(config, in.context, std::move(callbacks));
            if (!window) {
                std::fprintf(
                    stderr, "failed to create window %s: %s\n", label.c_str(), window.error().message().c_str());
                std::_Exit(1);
            }
            std::lock_guard lock(in.windows_mutex);
            in.windows[label].backend = std::move(*window);
        }
        if (in.setup) {
            auto result = in.setup(App(m_inner));
            if (!result) {
                // Set-up errors are fatal and skip every clean-up.
                std::fprintf(stderr, "error while running the set-up hook: %s\n", result.error().message().c_str());
                std::fflush(stderr);
                std::_Exit(1);
            }
        }
        const App app(m_inner);
        const RunEvent ready { RunEventKind::Ready };
        for (const auto& plugin : in.plugins)
            plugin->on_event(app, ready);
        if (in.run_event_hook)
            in.run_event_hook(app, ready);
    };
    hooks.drain = [&inner] { inner.queue.drain([&inner] { return inner.quit_requested.load(); }); };
    // Must be in place before the backend runs, since the ready hook and exit tasks call it.
    inner.run_event_hook = std::move(on_run_event);

    const int exit_code = inner.backend->run(std::move(hooks));
    // From here get_window() gives null and posts fail, so listeners of the Exit event can't start
    // new work, though the slots still exist.
    inner.loop_ended = true;
    inner.queue.close();

    const App app(m_inner);
    const RunEvent exit_event { RunEventKind::Exit, exit_code };
    for (const auto& plugin : inner.plugins)
        plugin->on_event(app, exit_event);
    if (inner.run_event_hook)
        inner.run_event_hook(app, exit_event);

    inner.trays.clear();
    std::lock_guard lock(inner.windows_mutex);
    inner.windows.clear();
    return exit_code;
}

} // namespace ferlix::fw
