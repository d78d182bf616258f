#pragma once
// Looking at and ending processes the shell did not start itself.

#include "base/error.h"

#include <cstdint>
#include <string>

namespace ferlix::platform {

// The command line of process `pid`, its arguments joined by single spaces;
// empty when the system shows none. An error when there is no such process
// or it cannot be read.
Result<std::string> process_command_line(std::uint32_t pid);

// Ends process `pid` at once together with every process descended from it.
// Waits for nothing; a process that is already gone is no error.
Result<void> stop_process_tree(std::uint32_t pid);

} // namespace ferlix::platform
