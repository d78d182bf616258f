#pragma once
// Portable path rules of both platforms: the Windows path join, and the search
// path (PATH) split and join of Windows and of POSIX. Pure text functions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferlix::platform {

// Appends `second` to `first` with a backslash between them, unless `first`
// is empty, already ends with "\" or "/", or is a bare drive ("C:").
std::string windows_join(std::string_view first, std::string_view second);

// ";" separates entries, double quotes group text and are removed; empty
// entries remain.
std::vector<std::string> split_windows_path_list(std::string_view text);
// Entries joined by ";", an entry holding ";" enclosed in double quotes; none
// when an entry holds a double quote.
std::optional<std::string> join_windows_path_list(const std::vector<std::string>& entries);

// ":" separates entries; empty entries remain.
std::vector<std::string> split_posix_path_list(std::string_view text);
// Entries joined by ":"; none when an entry holds ":".
std::optional<std::string> join_posix_path_list(const std::vector<std::string>& entries);

} // namespace ferlix::platform
