#pragma once
// Files and directories. Errors carry the system error text. Tests that
// "follow links" treat any failure (missing, denied, broken link) as false.

#include "base/error.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ferlix::platform {

using Path = std::filesystem::path;

bool is_file(const Path& path);
bool is_directory(const Path& path);

// The whole file as bytes.
Result<std::string> read_file(const Path& path);
// The whole file, which must be valid UTF-8.
Result<std::string> read_text_file(const Path& path);

// Creates the file or replaces its content.
Result<void> write_file(const Path& path, std::string_view content);

// Creates the directory and every missing parent; an existing one is fine.
Result<void> create_directories(const Path& path);

// Removes the path with everything below it, never following links.
Result<void> remove_tree(const Path& path);
Result<void> remove_file(const Path& path);
Result<void> rename_path(const Path& from, const Path& to);

// What the listing itself tells about an entry; links are not followed, and a
// link (or a Windows junction) is reported as such whatever it points to.
enum class EntryKind { Directory, File, Link, Other };

struct DirEntry {
    Path name;
    EntryKind kind;
};

// The entries of a directory in the order of the listing, without "." and "..".
Result<std::vector<DirEntry>> list_directory(const Path& path);

// Copies a file's content and permission bits, replacing an existing target.
// The source must be a regular file.
Result<void> copy_file(const Path& from, const Path& to);

} // namespace ferlix::platform
