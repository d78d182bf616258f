#include "support/private_desktop.h"

#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/x_display.h"

#include <csignal>
#include <cstdlib>

namespace ferlix::test {

namespace {

std::optional<std::string> get_env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void restore_env(const char* name, const std::optional<std::string>& value)
{
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

// Starts `command` with its standard output in `log` and waits for the
// first line there. A file rather than a pipe: a pipe closed after that line
// would end the program with its next word.
std::optional<platform::Child> start_and_read_line(
    platform::Command command, const std::filesystem::path& log, std::string& line)
{
    auto out = platform::File::open_append(log);
    if (!out)
        return std::nullopt;
    command.set_stdin(platform::Stdio::null());
    command.set_stdout(platform::Stdio::file(std::move(*out)));
    auto child = command.spawn();
    if (!child)
        return std::nullopt;
    (void)eventually(
        [&] {
            const auto text = read_file(log);
            if (const auto end = text.find('\n'); end != std::string::npos) {
                line = text.substr(0, end);
                return true;
            }
            auto status = child->try_wait();
            return !status || status->has_value();
        },
        std::chrono::seconds(30), std::chrono::milliseconds(20));
    return std::move(*child);
}

// Asked to end, so the X server and the bus clear their sockets and locks.
void end(std::optional<platform::Child>& child)
{
    if (!child)
        return;
    ::kill(static_cast<pid_t>(child->id()), SIGTERM);
    const bool ended = eventually(
        [&] {
            auto status = child->try_wait();
            return !status || status->has_value();
        },
        std::chrono::seconds(10), std::chrono::milliseconds(20));
    if (!ended)
        (void)child->kill();
    (void)child->wait();
    child.reset();
}

} // namespace

PrivateDesktop::PrivateDesktop()
    : m_old_display(get_env("DISPLAY"))
    , m_old_bus(get_env("DBUS_SESSION_BUS_ADDRESS"))
{
    std::string number;
    platform::Command x("Xvfb");
    // No reset when the last client leaves: a client connecting meanwhile
    // would be turned away.
    x.arg("-displayfd")
        .arg("1")
        .arg("-nolisten")
        .arg("tcp")
        .arg("-noreset")
        .arg("-screen")
        .arg("0")
        .arg("1920x1080x24");
    m_x = start_and_read_line(std::move(x), m_logs / "xvfb.out", number);
    if (!m_x || number.empty()) {
        m_error = "Xvfb did not start";
        return;
    }
    m_display = ":" + number;
    setenv("DISPLAY", m_display.c_str(), 1);
    if (!eventually([] { return !command_output("xdotool getdisplaygeometry 2>/dev/null").empty(); },
            std::chrono::seconds(30), std::chrono::milliseconds(50))) {
        m_error = "Xvfb on " + m_display + " takes no clients";
        return;
    }

    std::string address;
    platform::Command bus("dbus-daemon");
    bus.arg("--session").arg("--nofork").arg("--print-address=1");
    m_bus = start_and_read_line(std::move(bus), m_logs / "bus.out", address);
    if (!m_bus || address.empty()) {
        m_error = "dbus-daemon did not start";
        return;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

PrivateDesktop::~PrivateDesktop()
{
    end(m_tray);
    end(m_bus);
    end(m_x);
    restore_env("DISPLAY", m_old_display);
    restore_env("DBUS_SESSION_BUS_ADDRESS", m_old_bus);
}

bool PrivateDesktop::start_tray()
{
    platform::Command tray("trayer");
    tray.arg("--edge").arg("top").arg("--align").arg("right").arg("--widthtype").arg("request");
    tray.arg("--height").arg("24").arg("--transparent").arg("false");
    tray.set_stdin(platform::Stdio::null());
    tray.set_stdout(platform::Stdio::null());
    auto child = tray.spawn();
    if (!child)
        return false;
    m_tray.emplace(std::move(*child));
    // Its window is made once it holds the tray selection.
    return eventually(
               [&] {
                   auto ended = m_tray->try_wait();
                   return (ended && ended->has_value()) || !find_windows("--class '^trayer$'").empty();
               },
               std::chrono::seconds(60), std::chrono::milliseconds(100))
        && !m_tray->try_wait().value_or(std::nullopt).has_value();
}

std::string PrivateDesktop::state()
{
    const auto one = [](const char* name, std::optional<platform::Child>& child) {
        if (!child)
            return std::string(name) + " not started";
        auto status = child->try_wait();
        if (status && status->has_value())
            return std::string(name) + " ended (" + platform::exit_status_text(**status) + ")";
        return std::string(name) + " running";
    };
    return one("X server", m_x) + ", " + one("bus", m_bus) + ", " + one("tray", m_tray);
}

void PrivateDesktop::stop_tray()
{
    end(m_tray);
}

} // namespace ferlix::test
