#pragma once
// Code-point level UTF-8 used by the text-format parsers: decoding never fails
// (each ill-formed subsequence reads as U+FFFD, as the Encoding Standard's
// UTF-8 decoder does), so every parser can take arbitrary bytes.

#include <string>
#include <string_view>

namespace ferlix {

// Decodes `bytes` to code points, replacing ill-formed sequences by U+FFFD.
std::u32string utf8_decode_lossy(std::string_view bytes);

// Appends the UTF-8 form of `cp` (a scalar value; anything else becomes U+FFFD).
void utf8_append(std::string& out, char32_t cp);

// Encodes code points as UTF-8.
std::string utf8_encode(std::u32string_view text);

// `bytes` with ill-formed sequences replaced by U+FFFD; a copy when already valid.
std::string utf8_sanitize(std::string_view bytes);

} // namespace ferlix
