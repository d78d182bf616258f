#pragma once
// The user's qel home: QEL_HOME as it stands, else HOME or USERPROFILE joined
// with ".qel". Read afresh from the environment on every call.

#include "base/error.h"

#include <filesystem>

namespace ferlix::host {

Result<std::filesystem::path> qel_home();

} // namespace ferlix::host
