#pragma once
// Unpacks a zip archive held in memory into a directory. Nothing is written
// outside it: an entry whose name climbs out (".." in either separator
// form), is absolute, names a drive, or is a symbolic link refuses the whole
// archive before any entry is written.

#include "base/error.h"

#include <filesystem>
#include <string_view>

namespace ferlix::plugins {

Result<> unpack_zip(std::string_view archive, const std::filesystem::path& dir);

} // namespace ferlix::plugins
