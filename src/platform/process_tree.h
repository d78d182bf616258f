#pragma once
// Looking at and ending processes the shell did not start itself.

#include "base/error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ferlix::platform {

// The command line of process `pid`, its arguments joined by single spaces;
// empty when the system shows none. An error when there is no such process
// or it cannot be read.
Result<std::string> process_command_line(std::uint32_t pid);

// The value of `name` in the environment that process `pid` was started
// with, when that process runs as the current user; none when it runs as
// another user or its environment does not hold the name. An error when
// there is no such process or its environment cannot be read.
Result<std::optional<std::string>> process_start_environment(std::uint32_t pid, std::string_view name);

// Ends process `pid` at once together with every process descended from it
// and, when it leads a group of processes of its own, every process of that
// group. Waits for nothing; a process that is already gone is no error.
Result<void> stop_process_tree(std::uint32_t pid);

} // namespace ferlix::platform
