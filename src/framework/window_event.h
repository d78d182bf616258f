#pragma once

#include <string>

namespace ferlix::fw {

enum class WindowEventKind {
    CloseRequested,
    Destroyed,
    Resized,
    Moved,
    Focused,
    ScaleFactorChanged,
    ThemeChanged,
};

class WindowEvent {
public:
    explicit WindowEvent(WindowEventKind kind)
        : m_kind(kind)
    {
    }

    WindowEventKind kind() const { return m_kind; }

    // Only meaningful for CloseRequested: the window stays and is not closed.
    void prevent_close() { m_close_prevented = true; }
    bool close_prevented() const { return m_close_prevented; }

private:
    WindowEventKind m_kind;
    bool m_close_prevented { false };
};

enum class RunEventKind {
    Ready, // the loop runs; windows exist; the set-up hook has run
    ExitRequested, // an exit request reached the loop
    Exit, // the loop has ended; no more requests are carried out
};

struct RunEvent {
    RunEventKind kind;
    int exit_code { 0 };
};

} // namespace ferlix::fw
