#pragma once
// The seam between the portable framework and a windowing backend (GTK, or
// the headless one used by tests). Every method is called on the main thread
// only, except Backend::wake.

#include "base/error.h"
#include "framework/context.h"
#include "framework/window_event.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ferlix::fw {

class WindowBackend {
public:
    virtual ~WindowBackend() = default;

    virtual Result<> navigate(const std::string& url) = 0;
    virtual Result<> eval(const std::string& script) = 0;
    virtual Result<> show() = 0;
    virtual Result<> hide() = 0;
    virtual Result<> unminimize() = 0;
    virtual Result<> set_focus() = 0;
    virtual Result<> close() = 0;

    virtual std::string title() const = 0;
    virtual bool is_visible() const = 0;
    virtual bool is_minimized() const = 0;
    virtual bool is_maximized() const = 0;
    virtual bool is_fullscreen() const = 0;
    virtual bool is_focused() const = 0;
    virtual std::pair<int, int> inner_size() const = 0;
    virtual double scale_factor() const = 0;
    // The URL of the page shown now ("" before the first load).
    virtual std::string current_url() const = 0;
    // The URL of the page the window opened on: its configured url, as the
    // backend loads it.
    virtual std::string start_url() const = 0;
};

enum class MenuItemKind { Item, Check, Separator };

struct MenuItemSpec {
    MenuItemKind kind { MenuItemKind::Item };
    std::string id;
    std::string text;
    bool enabled { true };
    bool checked { false };
};

class MenuItemBackend {
public:
    virtual ~MenuItemBackend() = default;
    virtual Result<> set_text(const std::string& text) = 0;
    virtual Result<> set_enabled(bool enabled) = 0;
    virtual Result<> set_checked(bool checked) = 0;
    virtual std::string text() const = 0;
    virtual bool is_enabled() const = 0;
    virtual bool is_checked() const = 0;
};

class TrayBackend {
public:
    virtual ~TrayBackend() = default;
    // Whether a notification area shows the icon now. False also while none
    // has answered yet, just after the icon was made.
    virtual bool is_shown() const = 0;
};

struct TraySpec {
    std::string id;
    Icon icon;
    std::string tooltip;
    bool menu_on_left_click { true };
    // The menu's items in order; each was made by create_menu_item.
    std::vector<MenuItemBackend*> menu;
    // Called on the main thread with the activated item's id.
    std::function<void(const std::string&)> on_menu_event;
};

// What a backend reports back to the framework, on the main thread.
struct WindowCallbacks {
    // Returns true when the close may go ahead.
    std::function<bool(WindowEventKind)> on_event;
    // A page's command call (its JSON text) with the URI the web view showed
    // when it arrived; returns the answer's JSON text.
    std::function<std::string(const std::string& page_uri, std::string_view call)> on_command;
};

struct LoopHooks {
    std::function<void()> on_ready; // once, when the loop runs
    std::function<void()> drain; // after a wake, to run posted tasks
};

class Backend {
public:
    virtual ~Backend() = default;

    virtual Result<std::unique_ptr<WindowBackend>> create_window(
        const WindowConfig& config, const Context& context, WindowCallbacks callbacks)
        = 0;

    virtual Result<std::unique_ptr<MenuItemBackend>> create_menu_item(const MenuItemSpec& desc) = 0;
    virtual Result<std::unique_ptr<TrayBackend>> create_tray(TraySpec desc) = 0;

    // Runs the event loop until quit(); returns the exit code given to quit.
    virtual int run(LoopHooks hooks) = 0;

    // Any thread: schedules hooks.drain on the main thread.
    virtual void wake() = 0;

    virtual void quit(int exit_code) = 0;
};

} // namespace ferlix::fw
