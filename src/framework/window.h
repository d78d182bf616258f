#pragma once
// A web-view window found by label. Requests follow the rules of App.

#include "base/error.h"
#include "framework/window_event.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace ferlix::fw {

struct AppInner;
class WindowBackend;

class Window {
public:
    Window(std::weak_ptr<AppInner> app, std::string label);

    const std::string& label() const { return m_label; }

    // `url` is an absolute URL in serialised form.
    Result<> navigate(std::string url) const;
    // Loads the page the window opened on again, unless it shows that page.
    Result<> return_to_start_page() const;
    Result<> eval(std::string script) const;
    Result<> show() const;
    Result<> hide() const;
    Result<> unminimize() const;
    Result<> set_focus() const;

    // Handed to the event loop; the handler then runs on the main thread for
    // every event of this window and may cancel a close request.
    Result<> on_window_event(std::function<void(WindowEvent&)> handler) const;

    // Main thread: the backend, or null once the window is gone.
    WindowBackend* backend() const;

private:
    Result<> request(std::function<Result<>(WindowBackend&)> op) const;

    std::weak_ptr<AppInner> m_app;
    std::string m_label;
};

class MenuItemBackend;

// A shared handle to a menu item; the tray menu shows the same item.
class MenuItem {
public:
    MenuItem(std::weak_ptr<AppInner> app, std::string id, std::unique_ptr<MenuItemBackend> backend);
    ~MenuItem();

    const std::string& id() const { return m_id; }

    // On the main thread in place; from another thread posted and awaited.
    Result<> set_text(std::string text) const;
    Result<> set_enabled(bool enabled) const;
    Result<> set_checked(bool checked) const;
    Result<std::string> text() const;
    Result<bool> is_enabled() const;
    Result<bool> is_checked() const;

    MenuItemBackend* backend() const { return m_backend.get(); }

private:
    template<class T> Result<T> request(std::function<T(MenuItemBackend&)> op) const;

    std::weak_ptr<AppInner> m_app;
    // Where the toolkit object may be released, kept for when the app is gone.
    std::thread::id m_main_thread;
    std::string m_id;
    std::unique_ptr<MenuItemBackend> m_backend;
};

} // namespace ferlix::fw
