#pragma once
// The process environment. A variable whose value is not valid Unicode counts
// as unset for env_var; a variable set to the empty text counts as set.

#include <optional>
#include <string>

namespace ferlix::platform {

// The value as UTF-8, or none when unset or not valid Unicode.
std::optional<std::string> env_var(const std::string& name);

// The value as the system holds it (bytes on POSIX), or none when unset.
std::optional<std::string> env_var_raw(const std::string& name);

} // namespace ferlix::platform
