/*
 * Looks variables up with getenv; env_var builds on env_var_raw and drops values that are not
 * UTF-8.
 */
#include "platform/environment.h"

#include "base/json_string.h"

#include <cstdlib>

namespace ferlix::platform {

std::optional<std::string> env_var_raw(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    if (!value)
        return std::nullopt;
    // Copied because a later setenv may invalidate the pointer.
    return std::string(value);
}

std::optional<std::string> env_var(const std::string& name)
{
    auto value = env_var_raw(name);
    if (value && !is_valid_utf8(*value))
        return std::nullopt;
    return value;
}

} // namespace ferlix::platform
