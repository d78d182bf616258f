#pragma once
// A desktop of the test's own: an Xvfb display and a D-Bus session bus that
// nothing else uses, so the test decides whether there is a notification
// area. For its life this process's DISPLAY and DBUS_SESSION_BUS_ADDRESS
// name it (children inherit them); everything it started ends with it.

#include "support/temp_dir.h"

#include "platform/process.h"

#include <optional>
#include <string>

namespace ferlix::test {

class PrivateDesktop {
public:
    PrivateDesktop();
    ~PrivateDesktop();
    PrivateDesktop(const PrivateDesktop&) = delete;
    PrivateDesktop& operator=(const PrivateDesktop&) = delete;

    // Empty when both are up; else what failed.
    const std::string& error() const { return m_error; }
    const std::string& display() const { return m_display; }
    // For a failure's message: how the X server, the bus and the tray fare.
    std::string state();

    // An XEmbed tray (trayer) on the display; returns once it is mapped.
    bool start_tray();
    void stop_tray();

private:
    TempDir m_logs;
    std::optional<platform::Child> m_x;
    std::optional<platform::Child> m_bus;
    std::optional<platform::Child> m_tray;
    std::string m_display;
    std::string m_error;
    std::optional<std::string> m_old_display;
    std::optional<std::string> m_old_bus;
};

} // namespace ferlix::test
