#pragma once
// The boot sequence: brings the Host up once per launch on the boot thread,
// showing its progress on the splash page; every failure ends it through
// report_boot_error.

#include "framework/app.h"
#include "host/runtime_paths.h"
#include "main/launch_config.h"

#include <chrono>
#include <string>
#include <string_view>

namespace ferlix::shell {

inline constexpr std::chrono::milliseconds LEFTOVER_HOST_GRACE { 500 };
inline constexpr std::chrono::milliseconds PORT_PROBE_TIMEOUT { 500 };
inline constexpr std::chrono::milliseconds HOME_PAGE_DELAY { 1200 };

// The boot thread's body: run_boot with show = !hidden.
void boot_thread(const fw::App& app, bool hidden);

void run_boot(const fw::App& app, bool show);

// Logs "boot error: {message}", brings the splash page back when the window
// shows another, shows the message on it as an error status and shows the
// window.
void report_boot_error(const fw::App& app, std::string_view message);

// True when something accepts a TCP connection at host:port (first resolved
// address only, PORT_PROBE_TIMEOUT).
bool probe_port(const std::string& host, std::uint16_t port);

// Sleeps HOME_PAGE_DELAY, then loads `url` and shows the window.
void delayed_load_thread(const fw::App& app, const std::string& url);

// The two-line message of a busy port.
std::string port_busy_message(std::uint16_t port);

} // namespace ferlix::shell
