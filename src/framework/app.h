#pragma once
// The application handle: a cheap copy usable from any thread. Requests that
// touch windows, web views or menu items follow the event loop's rules:
// on the main thread they run in place; window and web-view requests from
// other threads are posted and not awaited; menu-item requests from other
// threads are posted and awaited; an exit request is always posted. After
// the loop has ended every request fails at once.

#include "base/clock.h"
#include "base/error.h"
#include "framework/context.h"
#include "framework/state.h"
#include "framework/task.h"
#include "framework/window_event.h"
#include "platform/app_dirs.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ferlix::fw {

class AsyncRuntime;
class Backend;
class MenuItem;
class Plugin;
class Window;
struct AppInner;

struct TrayOptions {
    std::string id;
    Icon icon;
    std::string tooltip;
    std::vector<std::shared_ptr<MenuItem>> menu;
    bool menu_on_left_click { true };
    std::function<void(const class App&, const std::string& id)> on_menu_event;
};

class App {
public:
    // Any thread.
    const Context& context() const;
    StateRegistry& state() const;
    AsyncRuntime& async_runtime() const;
    Clock& clock() const;
    bool is_main_thread() const;

    // Finds a window by label; null when there is none (or the loop ended).
    std::shared_ptr<Window> get_window(std::string_view label) const;

    // Resource directory, executable and per-user application log directory.
    platform::AppDirs dirs() const;

    // Always posted; the loop ends after the event being handled.
    Result<> exit(int exit_code) const;

    // Posts a task to the main thread (never runs it synchronously).
    Result<> post(Task task) const;

    // Runs `task` on the main thread and waits for it: in place on the main
    // thread; from another thread posted and awaited. Fails when the loop has
    // ended or it ends before the task ran.
    Result<> run_on_main_and_wait(Task task) const;

    // Releases the framework's resources (tray icon) and hides the windows.
    void cleanup_before_exit() const;

    // Menu items and the tray icon: main thread only.
    Result<std::shared_ptr<MenuItem>> create_menu_item(std::string id, std::string text, bool enabled) const;
    Result<std::shared_ptr<MenuItem>> create_check_item(
        std::string id, std::string text, bool enabled, bool checked) const;
    Result<std::shared_ptr<MenuItem>> create_separator() const;
    Result<> create_tray(TrayOptions options) const;
    // Whether a notification area shows the tray icon `id` now; false when
    // there is no such icon. Any thread: from another one it waits for the
    // main thread, like a menu-item request.
    bool is_tray_shown(std::string_view id) const;

    // Runs the event loop on the calling (main) thread until it ends; returns
    // its exit code. `on_run_event` sees every run event.
    int run(std::function<void(const App&, const RunEvent&)> on_run_event);

    explicit App(std::shared_ptr<AppInner> inner);
    const std::shared_ptr<AppInner>& inner() const { return m_inner; }

private:
    std::shared_ptr<AppInner> m_inner;
};

// A plug-in: its set-up runs during the build, in registration order; the
// first failure ends the build. It sees run events before the app's hook.
class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string_view name() const = 0;
    virtual Result<> setup(const App&) { return {}; }
    // Main thread, once, as the loop starts: before the configured windows
    // are created and before the set-up hook.
    virtual void on_loop_start(const App&) { }
    virtual void on_event(const App&, const RunEvent&) { }
};

class Builder {
public:
    Builder();
    ~Builder();
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;

    Builder& plugin(std::unique_ptr<Plugin> plugin);
    // Runs on the main thread when the loop is ready, after the configured
    // windows were created. An error is fatal.
    Builder& setup(std::function<Result<>(const App&)> hook);
    Builder& backend(std::unique_ptr<Backend> backend);
    Builder& clock(Clock& clock);
    // The directory the installation's resources are in; by default the
    // executable's own. Embedders and tests may place it elsewhere.
    Builder& resource_dir(std::filesystem::path dir);

    // The calling thread becomes the application's main thread.
    Result<App> build(Context context);

private:
    std::unique_ptr<struct BuilderData> m_data;
};

} // namespace ferlix::fw
