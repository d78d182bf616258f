/*
 * Decodes minisign public keys and signatures and checks them against a block of data with
 * libsodium. Both decoders undo the outer base64, split the text into lines and decode the inner
 * base64 to records of exact size, so the verifier works on arrays of known length. Verification
 * compares the key ids, then checks the signature over the data, then the global signature over
 * that signature and the trusted comment. The version helpers work on that comment, so their
 * answer is bound to the key only once verification has succeeded.
 */
#include "plugins/updater/minisign.h"

#include "base/base64.h"
#include "base/json_string.h"
#include "base/semver.h"

#include <cstring>
#include <mutex>
#include <sodium.h>
#include <vector>

namespace ferlix::plugins {

namespace {

// Each function here that calls libsodium calls this first, so callers need no setup of their own.
// Concurrent first calls wait until the one initialisation has ended.
void ensure_sodium()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Only fails when no entropy source exists; verification does not need one.
        [[maybe_unused]] const int ready = sodium_init();
    });
}

// Splits at LF, dropping a CR before it; a final line without LF counts.
std::vector<std::string_view> split_lines(std::string_view text)
{
    // The views point into `text`, so the decoded bytes must outlive them. Empty text gives no
    // lines, and "a\r\nb\n" gives just "a" and "b", without an empty third line.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The exact size is what lets the callers index and copy fixed ranges without further bounds
// checks. Bad base64 and a wrong length give the same error.
Result<std::vector<std::uint8_t>> decode_exact(std::string_view base64_text, std::size_t size)
{
    auto bytes = base64_decode(base64_text);
    if (!bytes || bytes->size() != size)
        return fail(std::string(INVALID_ENCODING));
    return bytes;
}

} // namespace

Result<MinisignPublicKey> decode_public_key(std::string_view base64_text)
{
    auto file = base64_decode(base64_text);
    if (!file)
        return fail(file.error());
    const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
    if (!is_valid_utf8(text))
        return fail(std::string(INVALID_ENCODING));
    const auto lines = split_lines(text);
    if (lines.size() < 2)
        return fail(std::string(INVALID_ENCODING));
    // The first line is a free comment and is skipped. The second holds 42 bytes: 2 for the
    // algorithm, 8 for the key id from offset 2 and 32 for the key from offset 10.
    auto bytes = decode_exact(lines[1], 42);
    if (!bytes)
        return fail(bytes.error());
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return fail(std::string(UNSUPPORTED_ALGORITHM));
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
    std::memcpy(key.key.data(), bytes->data() + 10, 32);
    return key;
}

Result<MinisignSignature> decode_signature(std::string_view base64_text)
{
    auto file = base64_decode(base64_text);
    if (!file)
        return fail(file.error());
    const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
    if (!is_valid_utf8(text))
        return fail("The signature `" + std::string(base64_text)
            + "` cannot be decoded as base64 text: it must be the contents of the signature file, as a string");
    const auto lines = split_lines(text);
    if (lines.size() < 4)
        return fail(std::string(INVALID_ENCODING));

    // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
    auto bytes = decode_exact(lines[1], 74);
    if (!bytes)
        return fail(bytes.error());
    MinisignSignature signature;
    // The two marks differ only in the case of the second letter; the choice decides whether the
    // verifier checks the data or its digest.
    if ((*bytes)[0] == 'E' && (*bytes)[1] == 'd')
        signature.algorithm = SignatureAlgorithm::Legacy;
    else if ((*bytes)[0] == 'E' && (*bytes)[1] == 'D')
        signature.algorithm = SignatureAlgorithm::Prehashed;
    else
        return fail(std::string(UNSUPPORTED_ALGORITHM));
    std::memcpy(signature.key_id.data(), bytes->data() + 2, 8);
    std::memcpy(signature.signature.data(), bytes->data() + 10, 64);

    constexpr std::string_view prefix = "trusted comment: ";
    if (!lines[2].starts_with(prefix))
        return fail(std::string(INVALID_ENCODING));
    // Kept byte for byte after the prefix, because the global signature covers exactly this text.
    signature.trusted_comment = std::string(lines[2].substr(prefix.size()));

    auto global = decode_exact(lines[3], 64);
    if (!global)
        return fail(global.error());
    std::memcpy(signature.global_signature.data(), global->data(), 64);
    return signature;
}

bool ed25519_verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> signature,
    std::span<const std::uint8_t> message)
{
    // libsodium gets bare pointers and reads fixed lengths from them, so a span of another size
    // has to be turned away before the call.
    if (public_key.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES)
        return false;
    ensure_sodium();
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) == 0;
}

Result<> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view data)
{
    // This gives a mismatched key its own error; the proof itself comes from the Ed25519 checks
    // below.
    if (key.key_id != signature.key_id)
        return fail(std::string(DIFFERENT_KEY));

    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    bool valid = false;
    if (signature.algorithm == SignatureAlgorithm::Legacy) {
        valid = ed25519_verify(key.key, signature.signature, { bytes, data.size() });
    } else {
        ensure_sodium();
        // The buffer is 64 bytes, the full BLAKE2b-512 length, and the null key of length 0
        // selects the unkeyed hash.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest {};
        crypto_generichash(digest.data(), digest.size(), bytes, data.size(), nullptr, 0);
        valid = ed25519_verify(key.key, signature.signature, digest);
    }
    if (!valid)
        return fail(std::string(VERIFICATION_FAILED));

    // The order is part of the format: the 64 signature bytes, then the comment without its
    // prefix. A comment of 10 bytes gives a message of 74.
    std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
    global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (!ed25519_verify(key.key, signature.global_signature, global_message))
        return fail(std::string(VERIFICATION_FAILED));
    return {};
}

std::optional<std::string> signed_version(std::string_view trusted_comment)
{
    constexpr std::string_view prefix = "version:";
    // For "timestamp:1", a tab and "version:1.2.3", the first pass finds no prefix and drops 12
    // bytes, and the second returns "1.2.3". A bare "version:" returns an empty string, not
    // nullopt.
    for (;;) {
        const auto tab = trusted_comment.find('\t');
        const auto field = trusted_comment.substr(0, tab);
        if (field.starts_with(prefix))
            return std::string(field.substr(prefix.size()));
        if (tab == std::string_view::npos)
            return std::nullopt;
        trusted_comment.remove_prefix(tab + 1);
    }
}

Result<> check_signed_version(std::string_view signed_text, std::string_view announced_version)
{
    auto signed_semver = SemVer::parse(signed_text, SemVer::LeadingV::Strip);
    auto announced_semver = SemVer::parse(announced_version, SemVer::LeadingV::Strip);
    // "v1.2.0" and "1.2.0" are the same here. If just one side parses, the texts are compared as
    // they stand, with any leading "v".
    const bool same
        = signed_semver && announced_semver ? *signed_semver == *announced_semver : signed_text == announced_version;
    if (same)
        return {};
    return fail("The update was signed for version " + std::string(signed_text)
        + " but the update endpoint announced version " + std::string(announced_version)
        + ". The endpoint response may have been tampered with to force installing a different release.");
}

} // namespace ferlix::plugins
