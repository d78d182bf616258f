#pragma once
// The component install under "ferlix-app" in the qel home: one directory
// per component version, staged beside it and renamed into place, with the
// runtime manifest copied in last as the install marker.

#include "base/error.h"
#include "host/runtime_paths.h"

#include <filesystem>
#include <string_view>

namespace ferlix::host {

// The path with the extension of its last component replaced by "partial"
// (0.3.0 -> 0.3.partial, dev -> dev.partial).
std::filesystem::path staging_path(const std::filesystem::path& path);

// The qel home joined with "ferlix-app" and the version. A version that
// would name another directory (empty, dots only, a path separator, a drive
// prefix) or a file the shell keeps there ("host.pid") is refused with a
// text for the user.
Result<std::filesystem::path> install_dir_for(const std::filesystem::path& qel_home, std::string_view version);

// Installs components_dir into `install_dir` unless the copy there is
// complete and made from the same runtime.json. A directory that carries the
// marker is always a complete copy. `install_dir` must be a version
// directory directly under "ferlix-app".
Result<void> ensure_components(const RuntimePaths& paths, const std::filesystem::path& install_dir);

} // namespace ferlix::host
