#pragma once
// The logs directory and the shell's plain-text logs. Nothing is kept between
// calls; callable from any thread without a lock.

#include "base/error.h"
#include "platform/app_dirs.h"
#include "platform/file.h"

#include <filesystem>
#include <string_view>

namespace ferlix::host {

inline constexpr std::string_view DESKTOP_LOG = "ferlix-desktop.log";

// The per-user application log directory, else "logs" in the qel home, else
// "logs" in the working directory.
std::filesystem::path logs_dir(const platform::AppDirs& dirs);

// Opens `name` in the logs directory for appending (created, never
// truncated), creating the directory first; for a child's output.
Result<platform::File> open_log_append(const platform::AppDirs& dirs, std::string_view name);

// Appends `message` and a line feed to the desktop log; failures are lost.
void append_desktop_log(const platform::AppDirs& dirs, std::string_view message);

} // namespace ferlix::host
