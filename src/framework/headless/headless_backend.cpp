/*
 * Provides a windowing backend that opens no display: windows and the tray keep their state in a
 * shared HeadlessRecorder, menu items in themselves. Window methods log a request and update the
 * record, and the recorder's simulate functions play the part of the user or the page through the
 * stored callbacks. The recorder's mutex is released before those callbacks run, since they may
 * come back for the same lock. The event loop in run has a mutex of its own, and wake and quit
 * drive it.
 */
#include "framework/headless/headless_backend.h"

namespace ferlix::fw {

// A handle onto the record filed under m_label, with no window state of its own. Its lookups use
// at(), which throws for an unknown label, so create_window files the record before it builds the
// window, and records are not erased afterwards. Two windows with one label would share one
// record.
class HeadlessWindow final : public WindowBackend {
public:
    HeadlessWindow(std::shared_ptr<HeadlessRecorder> recorder, std::string label)
        : m_recorder(std::move(recorder))
        , m_label(std::move(label))
    {
    }

    // The record stays, so tests can read it after the loop has ended.
    ~HeadlessWindow() override
    {
        std::lock_guard lock(m_recorder->m_mutex);
        // From here on has_window is false and simulate_page_call gives none for this label.
        m_recorder->m_windows.at(m_label).destroyed = true;
    }

    // The plain auto return type drops references, so a getter gets a copy that stays valid once
    // the lock is released.
    template<class F> auto with_state(F f) const
    {
        std::lock_guard lock(m_recorder->m_mutex);
        return f(m_recorder->m_windows.at(m_label));
    }

    Result<> navigate(const std::string& url) override
    {
        // Only the current URL moves; start_url goes on answering with the configured one.
        return record("navigate " + url, [&](HeadlessWindowState& w) { w.url = url; });
    }
    // The empty braces make an empty function, which record skips: the script is logged and not
    // run.
    Result<> eval(const std::string& script) override { return record("eval " + script, {}); }
    Result<> show() override
    {
        return record("show", [](HeadlessWindowState& w) { w.visible = true; });
    }
    Result<> hide() override
    {
        return record("hide", [](HeadlessWindowState& w) { w.visible = false; });
    }
    Result<> unminimize() override
    {
        return record("unminimize", [](HeadlessWindowState& w) { w.minimized = false; });
    }
    Result<> set_focus() override
    {
        // Focus is worked out at the moment of the call. On a hidden window it is recorded as
        // false, and a later show does not grant it, so show has to come before set_focus.
        return record("set_focus", [](HeadlessWindowState& w) { w.focused = w.visible && !w.minimized; });
    }
    Result<> close() override
    {
        // Reports no events. CloseRequested and Destroyed come from simulate_close_request.
        return record("close", [](HeadlessWindowState& w) { w.visible = false; });
    }

    std::string title() const override
    {
        return with_state([](const HeadlessWindowState& w) { return w.config.title; });
    }
    bool is_visible() const override
    {
        return with_state([](const HeadlessWindowState& w) { return w.visible; });
    }
    bool is_minimized() const override
    {
        return with_state([](const HeadlessWindowState& w) { return w.minimized; });
    }
    // Nothing maximizes or fills the screen here but the configuration.
    bool is_maximized() const override
    {
        return with_state([](const HeadlessWindowState& w) { return w.config.maximized; });
    }
    bool is_fullscreen() const override
    {
        return with_state([](const HeadlessWindowState& w) { return w.config.fullscreen; });
    }
    bool is_focused() const override
    {
        return with_state([](const HeadlessWindowState& w) { return w.focused; });
    }
    std::pair<int, int> inner_size() const override
    {
        return with_state([](const HeadlessWindowState& w) { return std::pair { w.config.width, w.config.height }; });
    }
    double scale_factor() const override { return 1.0; }
    std::string current_url() const override
    {
        return with_state([](const HeadlessWindowState& w) { return w.url; });
    }
    std::string start_url() const override
    {
        return with_state([](const HeadlessWindowState& w) { return w.config.url; });
    }

private:
    // The log line and the state change happen under one lock, so a reader on another thread
    // cannot see one without the other. apply runs with the lock held and must not call back into
    // the window or the recorder.
    Result<> record(std::string request, const std::function<void(HeadlessWindowState&)>& apply)
    {
        std::lock_guard lock(m_recorder->m_mutex);
        auto& w = m_recorder->m_windows.at(m_label);
        w.requests.push_back(std::move(request));
        if (apply)
            apply(w);
        return {};
    }

    std::shared_ptr<HeadlessRecorder> m_recorder;
    std::string m_label;
};

// The state lives in the item's own copy of the spec. The tray record points at these items, so an
// item must outlive the record that lists it.
class HeadlessMenuItem final : public MenuItemBackend {
public:
    explicit HeadlessMenuItem(MenuItemSpec desc)
        : m_spec(std::move(desc))
    {
    }

    Result<> set_text(const std::string& text) override
    {
        m_spec.text = text;
        return {};
    }
    Result<> set_enabled(bool enabled) override
    {
        m_spec.enabled = enabled;
        return {};
    }
    Result<> set_checked(bool checked) override
    {
        // For other kinds the call fails and the spec is left as it was.
        if (m_spec.kind != MenuItemKind::Check)
            return fail("not a check item");
        m_spec.checked = checked;
        return {};
    }
    std::string text() const override { return m_spec.text; }
    bool is_enabled() const override { return m_spec.enabled; }
    bool is_checked() const override { return m_spec.checked; }

    const MenuItemSpec& desc() const { return m_spec; }

private:
    MenuItemSpec m_spec;
};

class HeadlessTray final : public TrayBackend {
public:
    explicit HeadlessTray(std::shared_ptr<HeadlessRecorder> recorder)
        : m_recorder(std::move(recorder))
    {
    }
    ~HeadlessTray() override
    {
        std::lock_guard lock(m_recorder->m_mutex);
        // There is room for one tray record. An earlier tray must be gone before create_tray makes
        // the next, or its destructor would clear the new record.
        m_recorder->m_tray.reset();
    }

    bool is_shown() const override
    {
        std::lock_guard lock(m_recorder->m_mutex);
        // Tests can take the notification area away while the tray lives, and this then turns
        // false.
        return m_recorder->m_tray && m_recorder->m_notification_area;
    }

private:
    std::shared_ptr<HeadlessRecorder> m_recorder;
};

std::vector<std::string> HeadlessRecorder::requests(const std::string& label) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_windows.find(label);
    // An unknown label gives an empty list, the same as a window that has had no calls.
    return it == m_windows.end() ? std::vector<std::string> {} : it->second.requests;
}

bool HeadlessRecorder::has_window(const std::string& label) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_windows.find(label);
    return it != m_windows.end() && !it->second.destroyed;
}

bool HeadlessRecorder::visible(const std::string& label) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_windows.find(label);
    // Answers from the last recorded state, even after the window was destroyed; has_window is the
    // one that heeds that.
    return it != m_windows.end() && it->second.visible;
}

bool HeadlessRecorder::minimized(const std::string& label) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_windows.find(label);
    return it != m_windows.end() && it->second.minimized;
}

std::string HeadlessRecorder::url(const std::string& label) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_windows.find(label);
    return it == m_windows.end() ? std::string {} : it->second.url;
}

std::optional<HeadlessTrayState> HeadlessRecorder::tray() const
{
    std::lock_guard lock(m_mutex);
    // The copy's desc still points at the live menu items, not at copies of them.
    return m_tray;
}

int HeadlessRecorder::loop_runs() const
{
    std::lock_guard lock(m_mutex);
    return m_loop_runs;
}

// Plays the user closing the window. Without a callback the close goes ahead; a callback that
// returns false leaves the record as it was. False is also the result for an unknown label.
bool HeadlessRecorder::simulate_close_request(const std::string& label)
{
    std::function<bool(WindowEventKind)> on_event;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_windows.find(label);
        if (it == m_windows.end())
            return false;
        // Copied out so that it can run unlocked: a handler that hides its window instead of
        // closing it takes this same lock.
        on_event = it->second.callbacks.on_event;
    }
    const bool close = !on_event || on_event(WindowEventKind::CloseRequested);
    if (close) {
        {
            std::lock_guard lock(m_mutex);
            // Looked up afresh, because the lock was open while the callback ran.
            if (auto it = m_windows.find(label); it != m_windows.end()) {
                it->second.visible = false;
                it->second.requests.push_back("closed");
            }
        }
        // A closed window is destroyed, as a real one is.
        if (on_event)
            (void)on_event(WindowEventKind::Destroyed);
    }
    return close;
}

// Adds no line to the requests, which hold calls made on the window; unminimize undoes it.
void HeadlessRecorder::simulate_minimize(const std::string& label)
{
    std::lock_guard lock(m_mutex);
    if (auto it = m_windows.find(label); it != m_windows.end())
        it->second.minimized = true;
}

void HeadlessRecorder::simulate_menu_click(const std::string& id)
{
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(m_mutex);
        if (!m_tray)
            return;
        handler = m_tray->desc.on_menu_event;
        // A real check item flips its own mark when clicked.
        for (auto* item : m_tray->desc.menu)
            if (auto* headless = static_cast<HeadlessMenuItem*>(item);
                headless->desc().id == id && headless->desc().kind == MenuItemKind::Check)
                (void)headless->set_checked(!headless->desc().checked);
    }
    // The mark has flipped by now, so a handler that reads an item clicked from unchecked sees it
    // checked. The id is passed on even when no item in the menu has it.
    if (handler)
        handler(id);
}

void HeadlessRecorder::set_notification_area(bool present)
{
    std::lock_guard lock(m_mutex);
    m_notification_area = present;
}

std::optional<std::string> HeadlessRecorder::simulate_page_call(const std::string& label, std::string_view call)
{
    std::function<std::string(const std::string&, std::string_view)> on_command;
    std::string page_uri;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_windows.find(label);
        if (it == m_windows.end() || it->second.destroyed)
            return std::nullopt;
        on_command = it->second.callbacks.on_command;
        // The URL as last navigated, so a call after navigate is judged by the new address.
        page_uri = it->second.url;
    }
    if (!on_command)
        return std::nullopt;
    // The lock is released: the command may call back into this window.
    return on_command(page_uri, call);
}

HeadlessBackend::HeadlessBackend(std::shared_ptr<HeadlessRecorder> recorder)
    : m_recorder(std::move(recorder))
{
}

Result<std::unique_ptr<WindowBackend>> HeadlessBackend::create_window(
    const WindowConfig& config, const Context&, WindowCallbacks callbacks)
{
    {
        std::lock_guard lock(m_recorder->m_mutex);
        auto& w = m_recorder->m_windows[config.label];
        w.config = config;
        w.visible = config.visible;
        w.url = config.url;
        w.callbacks = std::move(callbacks);
    }
    return std::make_unique<HeadlessWindow>(m_recorder, config.label);
}

Result<std::unique_ptr<MenuItemBackend>> HeadlessBackend::create_menu_item(const MenuItemSpec& desc)
{
    return std::make_unique<HeadlessMenuItem>(desc);
}

Result<std::unique_ptr<TrayBackend>> HeadlessBackend::create_tray(TraySpec desc)
{
    HeadlessTrayState state;
    // The ids are read before desc is moved away. The cast holds only for items that this
    // backend's create_menu_item made.
    for (auto* item : desc.menu)
        state.menu_ids.push_back(static_cast<HeadlessMenuItem*>(item)->desc().id);
    state.desc = std::move(desc);
    std::lock_guard lock(m_recorder->m_mutex);
    m_recorder->m_tray = std::move(state);
    return std::make_unique<HeadlessTray>(m_recorder);
}

// Runs on the calling thread until quit. Wakes that come close together merge: three before the
// loop looks again give one drain, so drain has to take everything that is waiting.
int HeadlessBackend::run(LoopHooks hooks)
{
    {
        std::lock_guard lock(m_recorder->m_mutex);
        ++m_recorder->m_loop_runs;
    }
    // Called without m_mutex, so it may itself call wake or quit. A quit from here ends the run
    // before any drain.
    hooks.on_ready();
    std::unique_lock lock(m_mutex);
    while (!m_quit) {
        // A wake that came in before the loop ran (posts during the build)
        // is still pending here.
        m_cv.wait(lock, [this] { return m_woken || m_quit; });
        // When a wake and a quit are both pending, the quit wins and the wake is not drained.
        if (m_quit)
            break;
        // Cleared before drain runs: a wake that arrives during the drain sets it again and brings
        // another pass, where clearing it afterwards would lose that wake.
        m_woken = false;
        lock.unlock();
        hooks.drain();
        lock.lock();
    }
    return m_exit_code;
}

void HeadlessBackend::wake()
{
    std::lock_guard lock(m_mutex);
    // Set under the lock, so a wake from another thread cannot slip in between the loop's test of
    // the flag and its wait.
    m_woken = true;
    m_cv.notify_one();
}

void HeadlessBackend::quit(int exit_code)
{
    std::lock_guard lock(m_mutex);
    m_quit = true;
    // Stored under the same lock as the flag, so run cannot see the quit without its code. If quit
    // is called twice before run returns, the later code counts.
    m_exit_code = exit_code;
    m_cv.notify_one();
}

} // namespace ferlix::fw
