#pragma once
// Where the installation's resources are looked for, in order: the
// framework's resource directory, then the executable's "../Resources", the
// executable's directory and its "../lib/Ferlix". Not tested for existence
// and not de-duplicated.

#include "platform/app_dirs.h"

#include <filesystem>
#include <vector>

namespace ferlix::host {

std::vector<std::filesystem::path> resource_base_dirs(const platform::AppDirs& dirs);

} // namespace ferlix::host
