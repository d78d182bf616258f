/*
 * Tests update signatures at three levels: the bare Ed25519 check against published vectors, whole
 * signature files, and the version text that a signature carries in its trusted comment. The
 * middle group signs a small file, runs key and signature through their decoders, and verifies
 * them against the file's bytes. Refusals are provoked by changing a valid signature, key or file
 * in one place, so the expected error text shows which step has to catch it. Signature files
 * travel as base64 around a text whose own lines hold base64 again, so edits to the inner text
 * must unwrap and rewrap it.
 */
#include "support/temp_dir.h"
#include "updater_fixtures.h"

#include "base/base64.h"
#include "plugins/updater/minisign.h"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ferlix::plugins {
namespace {

// Takes two digits at a time, so "0aff" gives the bytes 0x0a and 0xff. Empty text gives no bytes,
// which the vectors need for empty messages.
std::vector<std::uint8_t> from_hex(const std::string& hex)
{
    std::vector<std::uint8_t> bytes;
    // Written as i + 1 < size, not i < size - 1, because the unsigned size would wrap around for
    // empty text. A last digit without a partner is dropped.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

TEST(Ed25519, WycheproofVectors)
{
    const auto data = test::testdata_dir();
    if (data.empty())
        GTEST_SKIP() << "the conformance data folder ../shared/testdata is missing";
    std::ifstream in(data / "wycheproof/ed25519_test.json");
    const auto suite = nlohmann::json::parse(in);
    int checked = 0;
    for (const auto& group : suite["testGroups"]) {
        const auto key = from_hex(group["publicKey"]["pk"]);
        for (const auto& test : group["tests"]) {
            // Any result other than "valid" must be refused, so a vector passes here only when the
            // verifier agrees in both directions.
            const bool expected = test["result"] == "valid";
            const auto msg = from_hex(test["msg"]);
            const auto sig = from_hex(test["sig"]);
            EXPECT_EQ(ed25519_verify(key, sig, msg), expected)
                << "tcId " << test["tcId"] << ": " << test["comment"].get<std::string>();
            ++checked;
        }
    }
    // Compares with the count the suite states for itself, so a loop that skipped groups or tests
    // cannot pass unnoticed.
    EXPECT_EQ(checked, suite["numberOfTests"].get<int>());
}

// Real signatures made by the minisign tool.
class MinisignTool : public testing::Test {
protected:
    void SetUp() override
    {
        // Two separate key pairs: `keys` signs in the tests, `other_keys` stands for a key that
        // did not sign. They live in separate folders so that neither overwrites the other.
        keys = test::make_minisign_keys(dir / "keys");
        other_keys = test::make_minisign_keys(dir / "other", "other");
        package = dir.write("package.exe", "MZ a package of some bytes\n");
    }

    // Runs the whole chain from base64 texts to the verdict. A decoding error is passed on
    // unchanged, so a test that compares messages sees the error of the first step that failed.
    Result<> verify(const std::string& pubkey, const std::string& signature, std::string_view data)
    {
        auto key = decode_public_key(pubkey);
        if (!key)
            return fail(key.error());
        auto decoded = decode_signature(signature);
        if (!decoded)
            return fail(decoded.error());
        return verify_minisign(*key, *decoded, data);
    }

    // The signature file's text with `edit` applied, back in base64.
    static std::string edited(const std::string& signature, const std::function<void(std::string&)>& edit)
    {
        // The result is used without a check, so `signature` must be valid base64, as the output
        // of sign_file is.
        auto bytes = base64_decode(signature);
        std::string text(bytes->begin(), bytes->end());
        edit(text);
        return base64_encode(text);
    }

    test::TempDir dir;
    test::MinisignKeys keys;
    test::MinisignKeys other_keys;
    std::filesystem::path package;
};

TEST_F(MinisignTool, BothModesVerify)
{
    // The two modes differ in what is signed: legacy signs the file's bytes, prehashed signs their
    // BLAKE2b hash. The same calls must handle both, with the mode read from the signature itself.
    for (const auto mode : { test::SignMode::Prehashed, test::SignMode::Legacy }) {
        const auto signature = test::sign_file(keys, package, "timestamp:1\tfile:package.exe\tversion:1.4.0", mode);
        auto decoded = decode_signature(signature);
        ASSERT_TRUE(decoded) << decoded.error().message();
        EXPECT_EQ(decoded->algorithm,
            mode == test::SignMode::Legacy ? SignatureAlgorithm::Legacy : SignatureAlgorithm::Prehashed);
        EXPECT_EQ(decoded->trusted_comment, "timestamp:1\tfile:package.exe\tversion:1.4.0");
        auto verified = verify(keys.pubkey_base64, signature, test::read_file(package));
        // The text after << is evaluated only when the check fails, so error() is not touched on a
        // success.
        EXPECT_TRUE(verified) << verified.error().message();
    }
}

TEST_F(MinisignTool, CrLfLinesVerify)
{
    const auto signature = edited(test::sign_file(keys, package, "version:1.4.0"), [](std::string& text) {
        // The next search starts at + 2, past the inserted "\r\n"; from at + 1 it would find the
        // same newline for ever. In "a\nb\n" the first hit is 1, the text becomes "a\r\nb\n", and
        // the search from 3 finds the second newline at 4.
        for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
            text.replace(at, 1, "\r\n");
    });
    auto verified = verify(keys.pubkey_base64, signature, test::read_file(package));
    EXPECT_TRUE(verified) << verified.error().message();
}

TEST_F(MinisignTool, FailuresHaveTheirTexts)
{
    const auto content = test::read_file(package);
    for (const auto mode : { test::SignMode::Prehashed, test::SignMode::Legacy }) {
        const auto signature = test::sign_file(keys, package, "version:1.4.0", mode);

        // The key ids differ, so this gets its own message, not the general one for a signature
        // that does not hold.
        auto other_key = verify(other_keys.pubkey_base64, signature, content);
        ASSERT_FALSE(other_key);
        EXPECT_EQ(other_key.error().message(), DIFFERENT_KEY);

        std::string flipped = content;
        // Index 5 is the "p" of "package"; flipping its lowest bit makes it "q" and keeps the
        // length, so only the content differs.
        flipped[5] ^= 0x01;
        auto flipped_byte = verify(keys.pubkey_base64, signature, flipped);
        ASSERT_FALSE(flipped_byte);
        EXPECT_EQ(flipped_byte.error().message(), VERIFICATION_FAILED);

        // Both versions are 13 characters, so the text keeps its layout and still decodes. The
        // file's own signature still holds here; the refusal has to come from the second
        // signature, which covers the trusted comment.
        const auto comment_flipped = edited(
            signature, [](std::string& text) { text.replace(text.find("version:1.4.0"), 13, "version:1.4.1"); });
        auto flipped_comment = verify(keys.pubkey_base64, comment_flipped, content);
        ASSERT_FALSE(flipped_comment);
        EXPECT_EQ(flipped_comment.error().message(), VERIFICATION_FAILED);
    }
}

TEST_F(MinisignTool, AKeyWithTheRightIdButOtherBytesFailsVerification)
{
    // The other key's bytes under this key's id: the id matches, the key does not.
    auto own = decode_public_key(keys.pubkey_base64);
    auto other = decode_public_key(other_keys.pubkey_base64);
    ASSERT_TRUE(own && other);
    // With the ids made equal, the comparison of ids can no longer refuse the key, so the
    // signature check itself has to do it. The expected text is therefore VERIFICATION_FAILED and
    // not DIFFERENT_KEY.
    other->key_id = own->key_id;
    auto signature = decode_signature(test::sign_file(keys, package, "version:1.4.0"));
    ASSERT_TRUE(signature);
    auto verified = verify_minisign(*other, *signature, test::read_file(package));
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().message(), VERIFICATION_FAILED);
}

TEST_F(MinisignTool, MalformedSignaturesAreRefusedByName)
{
    const auto signature = test::sign_file(keys, package, "version:1.4.0");
    const std::vector<std::pair<std::string, std::string>> cases {
        { "not base64!", "Invalid symbol 32, offset 3." },
        { "abc", "Invalid padding" },
        { base64_encode(std::string("\xff\xfe not text")),
            "The signature `" + base64_encode(std::string("\xff\xfe not text"))
                + "` cannot be decoded as base64 text: it must be the contents of the signature file, as a string" },
        { base64_encode(std::string("one line only\n")), std::string(INVALID_ENCODING) },
        { edited(
              signature, [](std::string& text) { text.replace(text.find("\ntrusted comment: ") + 1, 8, "trusted:"); }),
            std::string(INVALID_ENCODING) },
        { edited(signature,
              [](std::string& text) {
                  // Line 2 shortened by one base64 group.
                  const auto start = text.find('\n') + 1;
                  // Four characters carry three bytes, so the line is still valid base64 but holds
                  // 71 bytes instead of 74. The group also held the two algorithm bytes, yet the
                  // error must be about the encoding, not the algorithm.
                  text.erase(start, 4);
              }),
            std::string(INVALID_ENCODING) },
    };
    for (const auto& [text, message] : cases) {
        auto decoded = decode_signature(text);
        ASSERT_FALSE(decoded) << message;
        EXPECT_EQ(decoded.error().message(), message);
    }
}

TEST_F(MinisignTool, AnUnknownAlgorithmIsNotSupported)
{
    const auto signature = test::sign_file(keys, package, "version:1.4.0");
    const auto other_algorithm = edited(signature, [](std::string& text) {
        const auto start = text.find('\n') + 1;
        const auto end = text.find('\n', start);
        // Only the second algorithm byte changes, turning "Ed" or "ED" into "EX". The length stays
        // the same, so the line passes as a signature and only the algorithm can be the reason for
        // the refusal.
        auto line = base64_decode(text.substr(start, end - start));
        (*line)[1] = 'X';
        text.replace(start, end - start, base64_encode(*line));
    });
    auto decoded = decode_signature(other_algorithm);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().message(), UNSUPPORTED_ALGORITHM);
}

TEST(MinisignPublicKey, DecodesTheDevelopmentKeyAndRefusesBrokenOnes)
{
    const std::string file = "untrusted comment: minisign public key F6DD9CD5497371AB\n"
                             "RWSrcXNJ1Zzd9lcWOhcWv9h2HP9WKmk9y3aEO6XXOklAN27zjW1xKTUj\n";
    auto key = decode_public_key(base64_encode(file));
    ASSERT_TRUE(key) << key.error().message();
    // The comment line prints the id as a number with the highest byte first, while the key stores
    // the lowest byte first. F6DD...71AB therefore reads AB 71 ... DD F6 here.
    EXPECT_EQ(key->key_id, (KeyId { 0xAB, 0x71, 0x73, 0x49, 0xD5, 0x9C, 0xDD, 0xF6 }));

    EXPECT_EQ(decode_public_key("%%%%").error().message(), "Invalid symbol 37, offset 0.");
    // "RWSr" is valid base64 but decodes to just three bytes, far fewer than a key needs.
    EXPECT_EQ(
        decode_public_key(base64_encode(std::string("untrusted comment\nRWSr\n"))).error().message(), INVALID_ENCODING);
    EXPECT_EQ(decode_public_key(base64_encode(std::string("only one line"))).error().message(), INVALID_ENCODING);
}

// Fields are separated by tabs alone: with a blank, "timestamp:1 version:1.4.0" is a single field
// that does not start with "version:". An empty field gives an empty text, which is not the same
// as no field at all.
TEST(SignedVersion, IsTheFirstVersionFieldOfTheTrustedComment)
{
    EXPECT_EQ(signed_version("timestamp:1\tfile:x\tversion:1.4.0"), "1.4.0");
    EXPECT_EQ(signed_version("version:1.4.0\tversion:2.0.0"), "1.4.0");
    EXPECT_EQ(signed_version("version:"), "");
    EXPECT_EQ(signed_version("timestamp:1 version:1.4.0"), std::nullopt);
    EXPECT_EQ(signed_version("timestamp:1\tfile:x"), std::nullopt);
    EXPECT_EQ(signed_version(""), std::nullopt);
}

// Leading "v" letters do not count, but everything else does. Build data must match too, though
// semantic versioning ignores it when ordering releases, and "1.4" is not filled up to "1.4.0".
// Texts that are no versions, such as "latest", match when they are equal.
TEST(SignedVersion, MustMatchTheAnnouncedVersion)
{
    const std::vector<std::tuple<std::string, std::string, bool>> cases {
        { "1.4.0", "1.4.0", true },
        { "v1.4.0", "1.4.0", true },
        { "vv1.4.0", "1.4.0", true },
        { "1.4.0-rc.1+b7", "1.4.0-rc.1+b7", true },
        { "1.4.0+b7", "1.4.0+b8", false },
        { "1.4.0-rc.1", "1.4.0", false },
        { "1.3.9", "1.4.0", false },
        { "1.4", "1.4", true },
        { "1.4", "1.4.0", false },
        { "latest", "latest", true },
    };
    for (const auto& [signed_text, announced, same] : cases) {
        auto checked = check_signed_version(signed_text, announced);
        EXPECT_EQ(checked.has_value(), same) << signed_text << " vs " << announced;
    }
    // The signed version comes first and the announced one second; swapped arguments would swap
    // the versions in this message.
    EXPECT_EQ(check_signed_version("1.3.9", "1.4.0").error().message(),
        "The update was signed for version 1.3.9 but the update endpoint announced version 1.4.0. The endpoint "
        "response may have been tampered with to force installing a different release.");
}

} // namespace
} // namespace ferlix::plugins
