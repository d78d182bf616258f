/*
 * Forwards splitting and joining of the search path to the POSIX path list functions, which hold
 * the actual rule.
 */
#include "platform/search_path.h"

#include "platform/path_list.h"

namespace ferlix::platform {

std::vector<std::string> split_search_path(std::string_view text)
{
    return split_posix_path_list(text);
}

std::optional<std::string> join_search_path(const std::vector<std::string>& entries)
{
    return join_posix_path_list(entries);
}

} // namespace ferlix::platform
