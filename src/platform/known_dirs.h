#pragma once
// Directories the system knows for this program and its user.

#include "base/error.h"

#include <filesystem>
#include <string_view>

namespace ferlix::platform {

// The path of the running executable.
Result<std::filesystem::path> executable_path();

// The per-user log directory of an application identifier: on Linux
// $XDG_STATE_HOME (else ~/.local/state) joined with the identifier and "logs".
Result<std::filesystem::path> user_log_dir(std::string_view identifier);

} // namespace ferlix::platform
