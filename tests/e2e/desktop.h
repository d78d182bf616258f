#pragma once
// End-to-end helpers: the real shell binary started in a private user
// environment on the current X display, observed with xdotool and ImageMagick.

#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/x_display.h"

#include "platform/process.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ferlix::test {

// Skips the calling test when there is no X display.
#define FERLIX_REQUIRE_DISPLAY()                                                                                       \
    do {                                                                                                               \
        if (!std::getenv("DISPLAY"))                                                                                   \
            GTEST_SKIP() << "no X display: run under xvfb-run (scripts/test.sh does)";                                 \
    } while (0)

struct CommandOutput {
    int exit_code { -1 };
    std::string out;
};

// Runs a helper program to its end and returns its standard output.
CommandOutput run_command(const std::string& program, const std::vector<std::string>& args);

// Polls a tenth of a second apart: each look at the display starts xdotool.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// The shell's top-level windows with exactly this name that are mapped
// (viewable).
std::vector<std::string> visible_windows(const std::string& name);

// A user of the shell with an installation of their own: the built binary
// beside a resources tree (the development runtime, this machine's Node and a
// launch.json on a free port), and private HOME, XDG directories and qel home.
class ShellUser {
public:
    struct Options {
        // A fixture script of tests/fixtures to run as the Host with /bin/sh
        // in the place of Node; empty for the development runtime.
        std::string host_fixture;
        // The seed script beside a fixture Host.
        std::string seed_fixture { "seed-report.sh" };
        // The shell's standard error goes to stderr_log() rather than the test's.
        bool capture_stderr { false };
    };

    ShellUser();
    explicit ShellUser(Options options);

    const TempDir& home() const { return m_home; }
    std::uint16_t port() const { return m_port; }
    std::filesystem::path install_dir() const { return m_home / "install"; }
    std::filesystem::path desktop_log() const { return log_dir() / "ferlix-desktop.log"; }
    std::filesystem::path pid_file() const { return qel_home() / "ferlix-app/host.pid"; }
    std::filesystem::path runtime_dir() const { return m_home / "run"; }
    std::filesystem::path log_dir() const { return m_home / "state/ai.ferlix.desktop/logs"; }
    std::filesystem::path qel_home() const { return m_home / "qel"; }
    std::filesystem::path stderr_log() const { return m_home / "stderr.log"; }

    // Starts the built shell with `args`; extra variables on top of the user's.
    Result<platform::Child> start(
        const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env = {}) const;
    // The start, not yet made, for a test that changes how the shell starts;
    // with a launcher, that program runs with the shell's path and `args`.
    platform::Command command(const std::vector<std::string>& args,
        const std::vector<std::pair<std::string, std::string>>& env = {},
        const std::optional<std::filesystem::path>& launcher = std::nullopt) const;

private:
    TempDir m_home;
    std::uint16_t m_port { 0 };
    bool m_capture_stderr { false };
    std::vector<std::pair<std::string, std::string>> m_env;
};

// The Host's process id from the user's pid file.
std::optional<std::uint32_t> host_pid(const ShellUser& user);

bool process_alive(std::uint32_t pid);

// The tray icon: the small window named after the tooltip, inside the tray.
std::optional<XGeometry> tray_icon();

// Whether a file holds `text`.
bool file_contains(const std::filesystem::path& path, std::string_view text);

std::uint16_t free_port();

std::filesystem::path shell_binary();

} // namespace ferlix::test
