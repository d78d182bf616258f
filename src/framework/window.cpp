/*
 * Turns calls on window and menu item handles into work on the main thread. Both handles hold the
 * application weakly, so a call made after it is gone fails instead of keeping it alive. On the
 * main thread an operation runs in place; from another thread it goes through the application's
 * queue. Window calls then return once queued, while menu item calls wait for the backend's
 * answer.
 */
#include "framework/window.h"

#include "framework/app_inner.h"

namespace ferlix::fw {

Window::Window(std::weak_ptr<AppInner> app, std::string label)
    : m_app(std::move(app))
    , m_label(std::move(label))
{
}

// The slot owns the backend and the hold on the application ends on return, so the pointer must
// not be kept.
WindowBackend* Window::backend() const
{
    auto inner = m_app.lock();
    if (!inner)
        return nullptr;
    auto* slot = inner->find_window(m_label);
    return slot ? slot->backend.get() : nullptr;
}

// On the main thread the result is the backend's own. From another thread success means only that
// the task was queued: a later backend failure is discarded.
Result<> Window::request(std::function<Result<>(WindowBackend&)> op) const
{
    auto inner = m_app.lock();
    if (!inner || inner->queue.closed())
        return fail("the event loop has ended");
    if (inner->on_main_thread()) {
        auto* slot = inner->find_window(m_label);
        if (!slot || !slot->backend)
            return fail("the window is gone");
        return op(*slot->backend);
    }
    // The task carries the label, not the slot, and looks it up again when it runs, since the
    // window may be gone by then.
    return inner->queue.post([weak = m_app, label = m_label, op = std::move(op)] {
        if (auto locked = weak.lock())
            if (auto* slot = locked->find_window(label); slot && slot->backend)
                (void)op(*slot->backend);
    });
}

Result<> Window::navigate(std::string url) const
{
    return request([url = std::move(url)](WindowBackend& w) { return w.navigate(url); });
}

Result<> Window::return_to_start_page() const
{
    // The comparison is part of the operation, so it sees the address current when the request
    // runs, not when it was made.
    return request([](WindowBackend& w) -> Result<> {
        const auto start = w.start_url();
        if (w.current_url() == start)
            return {};
        return w.navigate(start);
    });
}

Result<> Window::eval(std::string script) const
{
    return request([script = std::move(script)](WindowBackend& w) { return w.eval(script); });
}

Result<> Window::show() const
{
    return request([](WindowBackend& w) { return w.show(); });
}

Result<> Window::hide() const
{
    return request([](WindowBackend& w) { return w.hide(); });
}

Result<> Window::unminimize() const
{
    return request([](WindowBackend& w) { return w.unminimize(); });
}

Result<> Window::set_focus() const
{
    return request([](WindowBackend& w) { return w.set_focus(); });
}

Result<> Window::on_window_event(std::function<void(WindowEvent&)> handler) const
{
    auto inner = m_app.lock();
    if (!inner)
        return fail("the event loop has ended");
    // Always handed to the loop, also from the main thread, so a handler
    // registered during set-up is installed when the loop resumes.
    return inner->queue.post([weak = m_app, label = m_label, handler = std::move(handler)]() mutable {
        // A window gone by now drops the handler silently, though the caller was told of success.
        if (auto locked = weak.lock())
            if (auto* slot = locked->find_window(label))
                slot->handlers.push_back(std::move(handler));
    });
}

MenuItem::MenuItem(std::weak_ptr<AppInner> app, std::string id, std::unique_ptr<MenuItemBackend> backend)
    : m_app(std::move(app))
    , m_id(std::move(id))
    , m_backend(std::move(backend))
{
    // Without an application the id stays default, which matches no running thread, so the
    // destructor never deletes in place.
    if (auto inner = m_app.lock())
        m_main_thread = inner->main_thread;
}

MenuItem::~MenuItem()
{
    // Toolkit objects are released on the main thread; after the loop has
    // ended (or the application is gone) nothing may touch them elsewhere,
    // so they are left to the process end.
    if (std::this_thread::get_id() == m_main_thread)
        return;
    // The task holds a bare pointer, so a refused or dropped task does not delete the object on
    // the wrong thread.
    auto* raw = m_backend.release();
    if (auto inner = m_app.lock())
        (void)inner->queue.post([raw] { delete raw; });
}

namespace {

// The outer error means the operation could not be run, the inner one that the backend refused it;
// callers see one level.
Result<> flatten(Result<Result<>> nested)
{
    if (!nested)
        return fail(nested.error());
    return *nested;
}

} // namespace

template<class T> Result<T> MenuItem::request(std::function<T(MenuItemBackend&)> op) const
{
    auto inner = m_app.lock();
    if (!inner || inner->queue.closed())
        return fail("the event loop has ended");
    if (inner->on_main_thread())
        return op(*m_backend);
    std::optional<T> out;
    // Capturing by reference relies on the wait: `op` and `out` live on this stack frame.
    auto done = App(inner).run_on_main_and_wait([&] { out = op(*m_backend); });
    if (!done)
        return fail(done.error());
    return std::move(*out);
}

Result<> MenuItem::set_text(std::string text) const
{
    return flatten(request<Result<>>([&](MenuItemBackend& b) { return b.set_text(text); }));
}

Result<> MenuItem::set_enabled(bool enabled) const
{
    return flatten(request<Result<>>([&](MenuItemBackend& b) { return b.set_enabled(enabled); }));
}

Result<> MenuItem::set_checked(bool checked) const
{
    return flatten(request<Result<>>([&](MenuItemBackend& b) { return b.set_checked(checked); }));
}

Result<std::string> MenuItem::text() const
{
    return request<std::string>([](MenuItemBackend& b) { return b.text(); });
}

Result<bool> MenuItem::is_enabled() const
{
    return request<bool>([](MenuItemBackend& b) { return b.is_enabled(); });
}

Result<bool> MenuItem::is_checked() const
{
    return request<bool>([](MenuItemBackend& b) { return b.is_checked(); });
}

} // namespace ferlix::fw
