#pragma once
// Small Unicode helpers for texts read from files and other programs.

#include <string>
#include <string_view>
#include <vector>

namespace ferlix::host {

// UTF-8 text with every invalid sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// Words of valid UTF-8 text, cut at runs of Unicode white space.
std::vector<std::string_view> split_unicode_words(std::string_view text);

// Valid UTF-8 text without Unicode white space at either end.
std::string_view trim_unicode_white_space(std::string_view text);

} // namespace ferlix::host
