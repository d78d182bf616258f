#pragma once
// Verification of minisign signatures with Ed25519: the public key and the
// signature come as base64 of their file texts. "Ed" signs the data itself,
// "ED" its BLAKE2b-512 digest; the global signature binds the trusted comment.

#include "base/error.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ferlix::plugins {

using KeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
    KeyId key_id {};
    std::array<std::uint8_t, 32> key {};
};

enum class SignatureAlgorithm { Legacy, Prehashed }; // "Ed", "ED"

struct MinisignSignature {
    SignatureAlgorithm algorithm { SignatureAlgorithm::Prehashed };
    KeyId key_id {};
    std::array<std::uint8_t, 64> signature {};
    std::string trusted_comment; // without "trusted comment: "
    std::array<std::uint8_t, 64> global_signature {};
};

// Base64 of the two-line public-key file.
Result<MinisignPublicKey> decode_public_key(std::string_view base64_text);

// Base64 of the four-line signature file (lines end with LF or CRLF).
Result<MinisignSignature> decode_signature(std::string_view base64_text);

// Plain Ed25519 verification (RFC 8032, canonical encodings only).
bool ed25519_verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> signature,
    std::span<const std::uint8_t> message);

// The key id, the signature over `data` and the global signature.
Result<> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view data);

// The first tab-separated field of the trusted comment that begins with
// "version:", without that prefix.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// The version rule: equal as semantic versions (leading "v" removed) when
// both parse, else identical texts. The error is the tampering text.
Result<> check_signed_version(std::string_view signed_text, std::string_view announced_version);

inline constexpr std::string_view INVALID_ENCODING = "Invalid encoding in minisign data";
inline constexpr std::string_view UNSUPPORTED_ALGORITHM
    = "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view DIFFERENT_KEY
    = "The signature was created with a different key than the one provided";
inline constexpr std::string_view VERIFICATION_FAILED = "The signature verification failed";

} // namespace ferlix::plugins
