#pragma once
// JSON string form used in scripts evaluated in pages (RFC 8259): only the
// quotation mark, the backslash and characters below U+0020 are escaped;
// U+007F, U+2028, U+2029 and all other characters pass through as UTF-8.

#include <string>
#include <string_view>

namespace ferlix {

// Returns the quoted JSON string, or "\"\"" when `text` is not valid UTF-8.
std::string json_string(std::string_view text);

// True when `text` is well-formed UTF-8 (no overlongs, no surrogates).
bool is_valid_utf8(std::string_view text);

} // namespace ferlix
