/*
 * Keeps the running Host's process id and port in a small text file, so that a later launch can
 * find a Host left behind and stop it. stop_leftover_host reads the record back, compares the live
 * process with it and only then stops the process tree, because the system may have given the same
 * pid to another program since. Nothing is held in memory: the path is worked out again for each
 * access.
 */
#include "host/pid_file.h"

#include "host/qel_home.h"
#include "host/unicode_text.h"
#include "platform/files.h"
#include "platform/process_tree.h"

#include <charconv>
#include <limits>
#include <string>

namespace ferlix::host {

namespace {

template<class T> std::optional<T> parse_decimal(std::string_view word)
{
    if (!word.empty() && word.front() == '+')
        word.remove_prefix(1);
    // A lone "+" is empty by now and must fail here, since the loop below would let it through as
    // 0.
    if (word.empty() || word.front() < '0' || word.front() > '9')
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : word) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so the value is within T's range before the next multiplication
        // and cannot wrap 64 bits for the two types used here. For a port, "65536" passes at 6553
        // and is refused at 65536.
        if (value > std::numeric_limits<T>::max())
            return std::nullopt;
    }
    return static_cast<T>(value);
}

// A title set by the Host replaces its command line, but not the
// environment that the shell gave it.
bool started_as_host(std::uint32_t pid, const std::filesystem::path& qel_bin)
{
    // An environment that cannot be read and a variable that is not set both count as no match.
    const auto value = platform::process_start_environment(pid, "FERLIX_QEL_BIN");
    return value && *value && **value == qel_bin.native();
}

} // namespace

std::optional<HostPidRecord> parse_host_pid_record(std::string_view text)
{
    const auto words = split_unicode_words(text);
    if (words.size() < 2)
        return std::nullopt;
    const auto pid = parse_decimal<std::uint32_t>(words[0]);
    const auto port = parse_decimal<std::uint16_t>(words[1]);
    if (!pid || !port)
        return std::nullopt;
    return HostPidRecord { *pid, *port };
}

Result<std::filesystem::path> pid_file_path()
{
    auto home = qel_home();
    if (!home)
        return home;
    return *home / "ferlix-app" / "host.pid";
}

void write_pid_file(std::uint32_t pid, std::uint16_t port)
{
    const auto path = pid_file_path();
    if (!path)
        return;
    const auto parent = path->has_parent_path() ? path->parent_path() : std::filesystem::path(".");
    (void)platform::create_directories(parent);
    (void)platform::write_file(*path, std::to_string(pid) + " " + std::to_string(port) + "\n");
}

void remove_pid_file()
{
    if (const auto path = pid_file_path())
        (void)platform::remove_file(*path);
}

bool stop_leftover_host(const std::filesystem::path& qel_bin)
{
    const auto path = pid_file_path();
    if (!path)
        return false;
    const auto text = platform::read_text_file(*path);
    if (!text)
        return false;
    const auto record = parse_host_pid_record(*text);
    if (!record)
        return false;

    const auto command_line = platform::process_command_line(record->pid);
    if (!command_line) {
        remove_pid_file();
        return false;
    }
    const std::string decoded = decode_utf8_lossy(*command_line);
    const std::string_view trimmed = trim_unicode_white_space(decoded);
    const bool marked = trimmed.find("bin.js") != std::string_view::npos
        && trimmed.find(" web") != std::string_view::npos
        && trimmed.find(std::to_string(record->port)) != std::string_view::npos;
    // The environment is read only when the command line lacks a mark. When both tests fail, the
    // pid is taken for another process, which is left running while the record goes.
    if (!marked && !started_as_host(record->pid, qel_bin)) {
        remove_pid_file();
        return false;
    }
    (void)platform::stop_process_tree(record->pid);
    remove_pid_file();
    return true;
}

} // namespace ferlix::host
