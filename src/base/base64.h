#pragma once
// Base64 by RFC 4648 with the standard alphabet and required padding. Decoding
// is strict: non-canonical trailing bits and misplaced padding are errors.

#include "base/error.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ferlix {

// Errors: "Invalid symbol {byte}, offset {offset}.", "Invalid input length.",
// "Invalid last symbol {byte}, offset {offset}." or "Invalid padding"
// ({byte} is the byte's decimal value, {offset} its zero-based position).
Result<std::vector<uint8_t>> base64_decode(std::string_view text);

// The padded base64 text of `bytes`.
std::string base64_encode(std::span<const uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

} // namespace ferlix
