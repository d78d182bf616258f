/*
 * Tries three environment variables in turn and returns at the first that yields a value; with
 * none of them the caller gets an error, not a default path.
 */
#include "host/qel_home.h"

#include "platform/environment.h"

namespace ferlix::host {

Result<std::filesystem::path> qel_home()
{
    if (auto value = platform::env_var("QEL_HOME"))
        return std::filesystem::path(*value);
    if (auto home = platform::env_var("HOME"))
        return std::filesystem::path(*home) / ".qel";
    if (auto profile = platform::env_var("USERPROFILE"))
        return std::filesystem::path(*profile) / ".qel";
    return fail("找不到用户主目录");
}

} // namespace ferlix::host
