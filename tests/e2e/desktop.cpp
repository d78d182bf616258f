/*
 * Gives the end-to-end tests a private installation of the shell and ways to watch it run.
 * ShellUser builds the directory tree and launch.json under one temporary home, and command()
 * points the environment into that same home; start() spawns what command() prepared. The free
 * functions look from outside, at windows, the pid file, processes and logs, and suit
 * wait_until(), since each call looks afresh.
 */
#include "desktop.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace ferlix::test {

// An exit code of -1 stands for a program that could not be spawned, was ended by a signal or
// could not be waited for. Standard error is not captured.
CommandOutput run_command(const std::string& program, const std::vector<std::string>& args)
{
    platform::Command command(program);
    for (const auto& arg : args)
        command.arg(arg);
    command.set_stdin(platform::Stdio::null());
    command.set_stdout(platform::Stdio::piped());
    auto child = command.spawn();
    if (!child)
        return {};
    CommandOutput result;
    // The pipe is drained before wait(): a child that fills it would block on writing while this
    // side waits for its exit.
    if (auto out = child->take_stdout()) {
        char buffer[4096];
        for (;;) {
            auto n = out->read(buffer);
            if (!n || *n == 0)
                break;
            result.out.append(buffer, *n);
        }
    }
    if (auto status = child->wait(); status && !status->is_signal())
        result.exit_code = static_cast<int>(status->code());
    return result;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    return eventually(done, timeout, std::chrono::milliseconds(100));
}

std::vector<std::string> visible_windows(const std::string& name)
{
    // Top-level windows of the shell's own class: the tray icon bears the
    // name too and, until the tray has embedded it, is a top-level window
    // itself; the tray's menu is of the class but not of the name.
    std::vector<std::string> windows;
    for (const auto& id : find_windows("--maxdepth 1 --onlyvisible --classname '^ferlix-desktop$'")) {
        auto title = command_output("xdotool getwindowname " + id + " 2>/dev/null");
        // xdotool ends the title with a newline, which would defeat the exact comparison below.
        if (!title.empty() && title.back() == '\n')
            title.pop_back();
        if (title == name)
            windows.push_back(id);
    }
    return windows;
}

std::filesystem::path shell_binary()
{
    return std::filesystem::path(FERLIX_BINARY_DIR) / "ferlix-desktop";
}

// Port 0, left by the zeroed address, makes the kernel choose a free one, and getsockname() tells
// which. Closing the socket releases the port for the program under test, so the number is a pick
// and not a reservation.
std::uint16_t free_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    // The field is in network byte order: port 8080 (0x1F90) would read as 36895 (0x901F) on a
    // little-endian machine without the conversion.
    return ntohs(addr.sin_port);
}

std::optional<std::uint32_t> host_pid(const ShellUser& user)
{
    std::istringstream in(read_file(user.pid_file()));
    std::uint32_t pid = 0;
    // Reads the leading number and ignores what follows, so "4711\n" gives 4711. Empty text, other
    // text or a number too large for 32 bits gives none.
    if (in >> pid)
        return pid;
    return std::nullopt;
}

bool process_alive(std::uint32_t pid)
{
    // Signal 0 delivers nothing and only tests whether the process can be signalled. A child that
    // has exited still counts until its parent has waited for it.
    return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

std::optional<XGeometry> tray_icon()
{
    for (const auto& id : find_windows("--name '^Ferlix$'")) {
        auto g = window_geometry(id);
        // Other windows can match the name too, so size decides: 22 by 22 passes, while 800 by 64
        // fails on its width.
        if (g && g->width <= 64 && g->height <= 64)
            return g;
    }
    return std::nullopt;
}

bool file_contains(const std::filesystem::path& path, std::string_view text)
{
    return read_file(path).find(text) != std::string::npos;
}

ShellUser::ShellUser()
    : ShellUser(Options {})
{
}

ShellUser::ShellUser(Options options)
    : m_port(free_port())
    , m_capture_stderr(options.capture_stderr)
{
    namespace fs = std::filesystem;
    fs::create_directories(runtime_dir());
    // The runtime directory is for its owner alone, as the XDG rules ask of XDG_RUNTIME_DIR.
    fs::permissions(runtime_dir(), fs::perms::owner_all);

    // The binary finds its resources beside itself; a hard link (or a copy
    // on another file system) gives this user an installation of their own.
    const auto install = install_dir();
    fs::create_directories(install / "resources/node/bin");
    std::error_code ec;
    fs::create_hard_link(shell_binary(), install / "ferlix-desktop", ec);
    if (ec)
        fs::copy_file(shell_binary(), install / "ferlix-desktop");
    const auto source = fs::path(FERLIX_SOURCE_DIR);
    if (options.host_fixture.empty()) {
        fs::create_directory_symlink(source / "dev/runtime", install / "resources/runtime");
        // `command -v` is built into the shell, hence the detour through sh to find Node on the
        // PATH.
        auto node = run_command("sh", { "-c", "command -v node" }).out;
        // Cuts the trailing newlines, which would otherwise become part of the link's target. For
        // "/usr/bin/node\n" the last other character is at 12, so erasing starts at 13. With no
        // output, npos + 1 wraps to 0 and the string stays empty.
        node.erase(node.find_last_not_of('\n') + 1);
        fs::create_symlink(node, install / "resources/node/bin/node");
    } else {
        // The fixture runtime: the Host is a shell script run by /bin/sh.
        const auto runtime = install / "resources/runtime";
        fs::create_directories(runtime / "qel/lib");
        fs::create_directories(runtime / "bin");
        fs::create_directories(runtime / "ferlix/plugins");
        fs::create_directories(runtime / "ferlix/desktop/scripts");
        fs::copy_file(source / "tests/fixtures" / options.host_fixture, runtime / "qel/lib/bin.js");
        fs::copy_file(
            source / "tests/fixtures" / options.seed_fixture, runtime / "ferlix/desktop/scripts/seed-kernel.mjs");
        std::ofstream(runtime / "runtime.json") << R"({"ferlix": "0.3.0"})";
        fs::create_symlink("/bin/sh", install / "resources/node/bin/node");
    }
    // m_port was chosen in the initializer list, so port() and this file name the same port.
    std::ofstream(install / "resources/launch.json") << R"({"host": "127.0.0.1", "port": )" << m_port << "}";
    m_env.emplace_back("FERLIX_DEV_ACCESS_LOG", (m_home / "access.log").string());
}

Result<platform::Child> ShellUser::start(
    const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env) const
{
    return command(args, env).spawn();
}

platform::Command ShellUser::command(const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& env,
    const std::optional<std::filesystem::path>& launcher) const
{
    const auto shell = install_dir() / "ferlix-desktop";
    platform::Command command(launcher.value_or(shell));
    // With a launcher the shell's path becomes its first argument, ahead of `args`; without one
    // the shell is the program itself.
    if (launcher)
        command.arg(shell);
    for (const auto& arg : args)
        command.arg(arg);
    command.env("HOME", m_home.path().string());
    command.env("XDG_RUNTIME_DIR", runtime_dir().string());
    command.env("XDG_CONFIG_HOME", (m_home / "config").string());
    command.env("XDG_STATE_HOME", (m_home / "state").string());
    command.env("XDG_CACHE_HOME", (m_home / "cache").string());
    command.env("XDG_DATA_HOME", (m_home / "data").string());
    command.env("QEL_HOME", qel_home().string());
    for (const auto& [name, value] : m_env)
        command.env(name, value);
    // Set after the user's own variables, so that a test's values lie on top of them.
    for (const auto& [name, value] : env)
        command.env(name, value);
    command.set_stdin(platform::Stdio::null());
    // Opened for appending, so several starts of one user collect in the same log. If it cannot be
    // opened, standard error is left as it was.
    if (m_capture_stderr)
        if (auto log = platform::File::open_append(stderr_log()))
            command.set_stderr(platform::Stdio::file(std::move(*log)));
    return command;
}

} // namespace ferlix::test
