/*
 * Turns the application directories into an ordered list of base paths, where a caller that takes
 * the first match prefers the earlier ones. With neither directory source set, the list is empty.
 */
#include "host/resource_dirs.h"

namespace ferlix::host {

std::vector<std::filesystem::path> resource_base_dirs(const platform::AppDirs& dirs)
{
    std::vector<std::filesystem::path> bases;
    if (dirs.resource_dir)
        bases.push_back(*dirs.resource_dir);
    if (dirs.executable && dirs.executable->has_parent_path()) {
        const auto exe_dir = dirs.executable->parent_path();
        bases.push_back(exe_dir / "../Resources");
        bases.push_back(exe_dir);
        bases.push_back(exe_dir / "../lib/Ferlix");
    }
    return bases;
}

} // namespace ferlix::host
