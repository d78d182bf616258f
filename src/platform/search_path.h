#pragma once
// The program search path (PATH) by this platform's rule: the Windows rule
// on Windows, the POSIX rule elsewhere (see path_list.h).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferlix::platform {

std::vector<std::string> split_search_path(std::string_view text);
// None when the entries cannot be joined into one search path.
std::optional<std::string> join_search_path(const std::vector<std::string>& entries);

} // namespace ferlix::platform
