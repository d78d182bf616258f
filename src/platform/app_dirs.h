#pragma once
// The directories the application handle knows, each as the framework found
// it (or failed to). Host operations take this instead of the application.

#include "base/error.h"

#include <filesystem>

namespace ferlix::platform {

struct AppDirs {
    Result<std::filesystem::path> resource_dir; // the framework's resource directory
    Result<std::filesystem::path> executable; // the running executable's path
    Result<std::filesystem::path> app_log_dir; // the per-user application log directory
};

} // namespace ferlix::platform
