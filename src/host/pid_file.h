#pragma once
// The pid file "host.pid" under "ferlix-app" in the qel home, and the stop of
// a Host that an earlier launch left running.

#include "base/error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace ferlix::host {

struct HostPidRecord {
    std::uint32_t pid;
    std::uint16_t port;
    bool operator==(const HostPidRecord&) const = default;
};

// The file's text: UTF-8 words cut at Unicode white space; the first the
// process id, the second the port, each decimal with at most one leading "+"
// and within its type's range. Later words are ignored.
std::optional<HostPidRecord> parse_host_pid_record(std::string_view text);

Result<std::filesystem::path> pid_file_path();
// Replaces the file with "{pid} {port}\n"; failures are ignored.
void write_pid_file(std::uint32_t pid, std::uint16_t port);
// Failures, a missing file included, are ignored.
void remove_pid_file();

// True when the file named a Host and that process was stopped with all its
// descendants. A Host is a process whose command line holds "bin.js", " web"
// and the recorded port or, for a Host that rewrote its command line with a
// process title, one of this user's that was started with FERLIX_QEL_BIN
// set to `qel_bin`. A stale record is removed; an unreadable one is left
// alone.
bool stop_leftover_host(const std::filesystem::path& qel_bin);

} // namespace ferlix::host
