/*
 * Reads a process's command line and kills whole process trees, both by way of /proc. To end a
 * tree, the root is stopped first, then snapshots of the parent links are walked and each
 * descendant found is stopped as well, until a round adds nothing. Only then is the whole set
 * killed.
 */
#include "platform/process_tree.h"

#include "platform/error_text.h"
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <map>
#include <memory>
#include <set>
#include <string>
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

} // namespace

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

    // Stopped processes cannot fork, so repeating the walk until it finds
    // nothing new yields the whole tree.
    std::set<pid_t> stopped { root };
    for (bool grew = true; grew;) {
        grew = false;
        // A child forked after this snapshot but before its parent was stopped shows up only in
        // the next one, so each round starts again from all stopped processes.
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
    // Killing waits until the walk is done, because children of a dead process get a new parent
    // and would drop out of the tree. SIGKILL also ends stopped processes, so no SIGCONT is
    // needed.
    for (const pid_t member : stopped)
        ::kill(member, SIGKILL);
    return {};
}

} // namespace ferlix::platform
