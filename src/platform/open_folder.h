#pragma once
// Opening a folder in the desktop's file explorer.

#include "base/error.h"

#include <filesystem>

namespace ferlix::platform {

// Starts the explorer on `folder` (xdg-open on Linux) and returns without
// waiting for it. Fails when the explorer cannot be started.
Result<void> open_folder(const std::filesystem::path& folder);

} // namespace ferlix::platform
