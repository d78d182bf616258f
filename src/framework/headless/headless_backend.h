#pragma once
// A backend without a display, for tests: the same queue semantics as the
// real loop, run on the thread that calls run(). Every window request and
// menu change is recorded in a Recorder that the test keeps.

#include "framework/backend.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ferlix::fw {

struct HeadlessWindowState {
    WindowConfig config;
    std::vector<std::string> requests; // "navigate URL", "eval SCRIPT", "show", ...
    bool visible { false };
    bool minimized { false };
    bool focused { false };
    std::string url;
    bool destroyed { false };
    WindowCallbacks callbacks;
};

struct HeadlessTrayState {
    TraySpec desc;
    std::vector<std::string> menu_ids; // as shown, separators as ""
};

class HeadlessRecorder {
public:
    std::vector<std::string> requests(const std::string& label) const;
    bool has_window(const std::string& label) const;
    bool visible(const std::string& label) const;
    bool minimized(const std::string& label) const;
    std::string url(const std::string& label) const;
    std::optional<HeadlessTrayState> tray() const;
    int loop_runs() const;

    // Main thread (from a posted task): the user presses the close button;
    // returns true when the window closed.
    bool simulate_close_request(const std::string& label);
    void simulate_minimize(const std::string& label);
    // Main thread: the user activates a tray menu item.
    void simulate_menu_click(const std::string& id);
    // Any thread: a notification area appears or goes away (there is one
    // at first); a tray shows in it while it exists.
    void set_notification_area(bool present);
    // Main thread: the page shown in the window sends a command call (JSON
    // text) through the channel; returns the answer, none without a window.
    std::optional<std::string> simulate_page_call(const std::string& label, std::string_view call);

private:
    friend class HeadlessBackend;
    friend class HeadlessWindow;
    friend class HeadlessMenuItem;
    friend class HeadlessTray;
    mutable std::mutex m_mutex;
    std::map<std::string, HeadlessWindowState> m_windows;
    std::optional<HeadlessTrayState> m_tray;
    bool m_notification_area { true };
    int m_loop_runs { 0 };
};

class HeadlessBackend final : public Backend {
public:
    explicit HeadlessBackend(std::shared_ptr<HeadlessRecorder> recorder = std::make_shared<HeadlessRecorder>());

    const std::shared_ptr<HeadlessRecorder>& recorder() const { return m_recorder; }

    Result<std::unique_ptr<WindowBackend>> create_window(
        const WindowConfig& config, const Context& context, WindowCallbacks callbacks) override;
    Result<std::unique_ptr<MenuItemBackend>> create_menu_item(const MenuItemSpec& desc) override;
    Result<std::unique_ptr<TrayBackend>> create_tray(TraySpec desc) override;
    int run(LoopHooks hooks) override;
    void wake() override;
    void quit(int exit_code) override;

private:
    std::shared_ptr<HeadlessRecorder> m_recorder;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_woken { false };
    bool m_quit { false };
    int m_exit_code { 0 };
};

} // namespace ferlix::fw
