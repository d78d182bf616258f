#include "platform/process_tree.h"

#include "platform/error_text.h"
#include "platform/file.h"
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace ferlix::platform {

namespace {

// The upper bound keeps the later cast to pid_t positive: 4294967295 would otherwise become -1.
bool valid_pid(std::uint32_t pid)
{
    return pid > 0 && pid <= static_cast<std::uint32_t>(INT_MAX);
}

// Parent of every visible process, from the fourth field of /proc/N/stat.
std::multimap<pid_t, pid_t> children_by_parent()
{
    std::multimap<pid_t, pid_t> tree;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc)
        return tree;
    while (const dirent* entry = ::readdir(proc.get())) {
        const std::string_view name = entry->d_name;
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        auto stat = read_file(std::string("/proc/") + entry->d_name + "/stat");
        // A process may end between the directory listing and this read; it is simply left out.
        if (!stat)
            continue;
        // The command name in parentheses may hold anything, ")" included.
        const auto close = stat->rfind(')');
        if (close == std::string::npos)
            continue;
        int parent = 0;
        char state = 0;
        // For "42 (a) b) S 7" the scan starts after the last parenthesis and reads state S and
        // parent 7.
        if (std::sscanf(stat->c_str() + close + 1, " %c %d", &state, &parent) != 2)
            continue;
        tree.emplace(static_cast<pid_t>(parent), static_cast<pid_t>(std::stoi(std::string(name))));
    }
    return tree;
}

Result<std::string> read_at(int dir, const char* name)
{
    File file(::openat(dir, name, O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        return std::unexpected(last_system_error());
    std::string content;
    char buffer[4096];
    for (;;) {
        auto n = file.read(buffer);
        if (!n)
            return std::unexpected(n.error());
        if (*n == 0)
            return content;
        content.append(buffer, *n);
    }
}

// From the "Uid:" line of /proc/N/status: the real and the effective user.
bool runs_as_current_user(const std::string& status)
{
    const auto line = status.find("\nUid:");
    if (line == std::string::npos)
        return false;
    unsigned real = 0;
    unsigned effective = 0;
    if (std::sscanf(status.c_str() + line + 5, "%u %u", &real, &effective) != 2)
        return false;
    return real == ::getuid() && effective == ::getuid();
}

} // namespace

Result<std::optional<std::string>> process_start_environment(std::uint32_t pid, std::string_view name)
{
    if (!valid_pid(pid))
        return std::unexpected(system_error(ESRCH));
    // Both files are read through one handle on the process's directory, so
    // they describe the same process even if the id is reused meanwhile.
    File dir(::open(("/proc/" + std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid())
        return std::unexpected(last_system_error());
    const int dir_fd = static_cast<int>(dir.native());
    auto status = read_at(dir_fd, "status");
    if (!status)
        return std::unexpected(status.error());
    // The administrator can read every user's environment.
    if (!runs_as_current_user(*status))
        return std::optional<std::string>();
    auto environment = read_at(dir_fd, "environ");
    if (!environment)
        return std::unexpected(environment.error());
    const std::string_view entries = *environment;
    for (std::size_t at = 0; at < entries.size();) {
        auto end = entries.find('\0', at);
        if (end == std::string_view::npos)
            end = entries.size();
        const auto entry = entries.substr(at, end - at);
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            return std::optional<std::string>(entry.substr(name.size() + 1));
        at = end + 1;
    }
    return std::optional<std::string>();
}

Result<std::string> process_command_line(std::uint32_t pid)
{
    if (!valid_pid(pid))
        return std::unexpected(system_error(ESRCH));
    auto raw = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    if (!raw)
        return raw;
    std::string text = std::move(*raw);
    // Arguments end in NUL, so the tail is cut before the rest become spaces: "sh\0-c\0ls\0" gives
    // "sh -c ls" without a trailing blank.
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

Result<void> stop_process_tree(std::uint32_t pid)
{
    // Never let a record turn into kill(0) or kill(-1).
    if (!valid_pid(pid))
        return std::unexpected(system_error(ESRCH));
    const pid_t root = static_cast<pid_t>(pid);
    if (::kill(root, SIGSTOP) != 0)
        return errno == ESRCH ? Result<void>() : std::unexpected(last_system_error());
    // Stopped, it cannot end and be collected meanwhile, so its id still
    // names its group, whose members may no longer descend from it. Never
    // our own group.
    const bool leads_group = ::getpgid(root) == root && root != ::getpgrp();
    if (leads_group)
        ::kill(-root, SIGSTOP);

    // Stopped processes cannot fork, so repeating the walk until it finds
    // nothing new yields the whole tree.
    std::set<pid_t> stopped { root };
    for (bool grew = true; grew;) {
        grew = false;
        const auto tree = children_by_parent();
        std::vector<pid_t> pending(stopped.begin(), stopped.end());
        while (!pending.empty()) {
            const pid_t parent = pending.back();
            pending.pop_back();
            auto [begin, end] = tree.equal_range(parent);
            for (auto it = begin; it != end; ++it) {
                if (stopped.insert(it->second).second) {
                    ::kill(it->second, SIGSTOP);
                    pending.push_back(it->second);
                    grew = true;
                }
            }
        }
    }
    if (leads_group)
        ::kill(-root, SIGKILL);
    for (const pid_t member : stopped)
        ::kill(member, SIGKILL);
    return {};
}

} // namespace ferlix::platform
