#pragma once
// The parts of the Desktop Entry format that a launch-at-login entry needs:
// string-value escapes, Exec quoting and splitting, and reading the keys of
// the "Desktop Entry" group.

#include "base/error.h"

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ferlix::plugins {

// A value as written after "Key=": backslash, newline, tab and carriage
// return escaped, a blank at either end as \s. Fails on other control
// characters and on text that is not valid UTF-8, which no entry can hold.
Result<std::string> escape_value(std::string_view text);
// The reverse; an escape it does not know is kept as it stands.
std::string unescape_value(std::string_view value);

// The Exec command (before escape_value): the program always quoted, each
// argument quoted when it holds a reserved character; '%' doubled.
std::string exec_command(std::string_view program, std::span<const std::string> args);
// The argument vector of an Exec command (after unescape_value). Field
// codes other than %% are kept as they stand. Fails on an open quote.
Result<std::vector<std::string>> split_exec(std::string_view command);

// The keys of the "Desktop Entry" group with their raw values; localised
// keys ("Name[de]") are left out. Fails when the group is missing, a line is
// malformed or a key repeats.
Result<std::map<std::string, std::string, std::less<>>> read_desktop_entry(std::string_view text);

} // namespace ferlix::plugins
