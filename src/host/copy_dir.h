#pragma once
// Recursive directory copy for the component install.

#include "base/error.h"

#include <filesystem>

namespace ferlix::host {

// Copies the tree under `source` into `target`, creating `target` and its
// parents. Symbolic links and junctions are skipped; files replace existing
// ones. The first failure stops the copy and is returned; what was copied
// stays. Files may be copied by several threads at once.
Result<void> copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& target);

} // namespace ferlix::host
