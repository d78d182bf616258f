#include "plugins/updater/target.h"
#include "plugins/updater/update_manifest.h"
#include "plugins/updater/updater.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ferlix::plugins {
namespace {

// Text that is not JSON makes the parser throw before the reader runs, so the error cases in these
// tests use valid JSON with wrong content.
Result<UpdateManifest> read(const std::string& text)
{
    return read_update_manifest(nlohmann::json::parse(text));
}

// The order matters: the key with the bundle type comes first and is preferred when an entry is
// chosen.
const std::vector<std::string> WINDOWS_KEYS = platform_keys(Target::windows_nsis());

TEST(PlatformKeys, ComeFromTheTarget)
{
    EXPECT_EQ(WINDOWS_KEYS, (std::vector<std::string> { "windows-x86_64-nsis", "windows-x86_64" }));
    EXPECT_EQ(platform_keys({ "windows", "x86_64", "msi" }),
        (std::vector<std::string> { "windows-x86_64-msi", "windows-x86_64" }));
    // A bundle type of zip adds no key of its own, so the result has the same form as for a target
    // without a bundle type.
    EXPECT_EQ(platform_keys({ "windows", "x86_64", "zip" }), (std::vector<std::string> { "windows-x86_64" }));
    EXPECT_EQ(platform_keys({ "linux", "x86_64", std::nullopt }), (std::vector<std::string> { "linux-x86_64" }));
    EXPECT_EQ(bundle_type(Target::windows_nsis()), "nsis");
    EXPECT_EQ(bundle_type({ "linux", "x86_64", std::nullopt }), "unknown");
#if defined(__linux__) && defined(__x86_64__)
    EXPECT_EQ(platform_keys(Target::this_build()), (std::vector<std::string> { "linux-x86_64" }));
#endif
}

TEST(UpdateManifest, ObjectForm)
{
    // Both leading v's are dropped from the version, and the unknown field `extra` is ignored. A
    // platform entry may be an object or a pair of URL and signature.
    auto manifest = read(R"({
        "version": "vv1.4.0-rc.1+b7", "notes": "Fixes", "pub_date": "2024-05-01T10:00:00Z", "extra": [1],
        "platforms": {
            "windows-x86_64": {"url": "https://dl.example/a.exe", "signature": "sigA"},
            "linux-x86_64": ["https://dl.example/b.AppImage", "sigB"]
        }})");
    ASSERT_TRUE(manifest) << manifest.error().message();
    EXPECT_EQ(manifest->version.to_string(), "1.4.0-rc.1+b7");
    EXPECT_EQ(manifest->notes, "Fixes");
    ASSERT_TRUE(manifest->pub_date);
    EXPECT_EQ(manifest->pub_date->year, 2024);
    // The manifest has no windows-x86_64-nsis entry, so the choice falls through to the second
    // key.
    auto entry = choose_platform_entry(*manifest, WINDOWS_KEYS);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->url, "https://dl.example/a.exe");
    EXPECT_EQ(entry->signature, "sigA");
    auto linux_entry = choose_platform_entry(*manifest, { "linux-x86_64" });
    ASSERT_TRUE(linux_entry);
    EXPECT_EQ(linux_entry->signature, "sigB");
}

TEST(UpdateManifest, ArrayFormAndTheNameAlias)
{
    // Values are told apart by position here: the version is first, the URL fifth and the
    // signature sixth. With no platforms given, this one URL serves the Windows keys.
    auto array = read(R"(["1.5.0", null, null, null, "https://dl.example/p.zip", "sig"])");
    ASSERT_TRUE(array) << array.error().message();
    EXPECT_EQ(array->version.to_string(), "1.5.0");
    EXPECT_FALSE(array->notes);
    auto entry = choose_platform_entry(*array, WINDOWS_KEYS);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->url, "https://dl.example/p.zip");

    auto named = read(R"({"name": "1.5.0", "url": "https://dl.example/p.zip", "signature": "sig"})");
    ASSERT_TRUE(named) << named.error().message();
    EXPECT_EQ(named->version.to_string(), "1.5.0");

    // The JSON parser keeps the last of two equal keys, so the reader sees one version, 1.6.0.
    // Giving both `version` and `name` is different: those are two keys and are refused as a
    // duplicate.
    auto last_wins = read(R"({"version": "1.0.0", "version": "1.6.0", "url": "https://d/p", "signature": "s"})");
    ASSERT_TRUE(last_wins);
    EXPECT_EQ(last_wins->version.to_string(), "1.6.0");
}

TEST(UpdateManifest, TheNewerPlatformKeyWins)
{
    // The plain key stands first in the text, so this passes only if the order of the wanted keys
    // decides and not the order in the manifest.
    auto manifest = read(R"({"version": "1.4.0", "platforms": {
        "windows-x86_64": {"url": "https://d/plain", "signature": "s1"},
        "windows-x86_64-nsis": {"url": "https://d/nsis", "signature": "s2"}}})");
    ASSERT_TRUE(manifest);
    EXPECT_EQ(choose_platform_entry(*manifest, WINDOWS_KEYS)->url, "https://d/nsis");
}

TEST(UpdateManifest, ErrorsHaveTheirTexts)
{
    // Entries for other platforms are checked too: the darwin entry without a signature fails the
    // whole manifest although the Windows one is complete. `version` together with `name` is
    // refused even when both hold the same value.
    const std::vector<std::pair<std::string, std::string>> cases {
        { R"({"version": "1.4.0", "name": "1.4.0", "url": "https://d/p", "signature": "s"})",
            "duplicate field `version`" },
        { R"({"url": "https://d/p", "signature": "s"})", "missing field `version`" },
        { R"({"version": 1, "url": "https://d/p", "signature": "s"})",
            "invalid type for `version`: expected a string" },
        { R"({"version": "1.4.0", "signature": "s"})", "the `url` field was not set on the updater response" },
        { R"({"version": "1.4.0", "url": "https://d/p"})",
            "the `signature` field was not set on the updater response" },
        { R"({"version": "1.4.0", "pub_date": "2024-13-01T00:00:00Z", "url": "https://d/p", "signature": "s"})",
            "invalid value for `pub_date`: invalid month" },
        { R"({"version": "1.4.0", "platforms": {
              "windows-x86_64": {"url": "https://d/p", "signature": "s"},
              "darwin-aarch64": {"url": "https://d/q"}}})",
            "missing field `signature`" },
        { R"({"version": "1.4.0", "platforms": {"windows-x86_64": {"signature": "s"}}})", "missing field `url`" },
        { R"({"version": "1.4.0", "url": "/relative", "signature": "s"})",
            "invalid value for `url`: relative URL without a base" },
        { R"(["1.4.0", null, null])", "invalid length 3, expected an array of 6 elements" },
        { R"("1.4.0")", "invalid type for the update manifest: expected an object or an array" },
    };
    for (const auto& [text, message] : cases) {
        auto manifest = read(text);
        // Stops at the first text that is wrongly accepted, because the next line needs an error
        // to read.
        ASSERT_FALSE(manifest) << text;
        EXPECT_EQ(manifest.error().message(), message) << text;
    }
}

TEST(UpdateManifest, TheBodyIsOneStrictJsonText)
{
    const std::string manifest = R"({"version": "1.4.0", "url": "https://dl.example/p.exe", "signature": "s"})";
    const struct {
        const char* name;
        std::string body;
        std::optional<std::string> version; // none: not JSON
    } cases[] = {
        { "plain", manifest, "1.4.0" },
        { "whitespace around it", " \r\n\t" + manifest + "\n ", "1.4.0" },
        { "a key given twice keeps its last value",
            R"({"version": "1.0.0", "url": "https://dl.example/p.exe", "signature": "s", "version": "v2.0.0"})",
            "2.0.0" },
        { "byte order mark", "\xEF\xBB\xBF" + manifest, std::nullopt },
        { "NUL and more after the value", manifest + std::string("\0{}", 3), std::nullopt },
        { "NUL right after the value", manifest + std::string(1, '\0'), std::nullopt },
        { "text after the value", manifest + " x", std::nullopt },
        { "a second value", manifest + manifest, std::nullopt },
        { "a comment", "/* latest */" + manifest, std::nullopt },
        { "a trailing comma", R"({"version": "1.4.0", "url": "https://dl.example/p.exe", "signature": "s",})",
            std::nullopt },
        { "a string that is not UTF-8", R"({"version": "1.4.0", "notes": ")" + std::string("\xff") + R"("})",
            std::nullopt },
        { "empty", "", std::nullopt },
    };
    for (const auto& c : cases) {
        auto parsed = parse_update_manifest(c.body);
        if (c.version) {
            ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().message();
            EXPECT_EQ(parsed->version.to_string(), *c.version) << c.name;
        } else {
            ASSERT_FALSE(parsed) << c.name;
            EXPECT_TRUE(parsed.error().message().starts_with("error decoding response body: "))
                << c.name << ": " << parsed.error().message();
        }
    }
    // A valid JSON text with a manifest error keeps the manifest's text.
    auto missing = parse_update_manifest(R"({"version": "1.4.0"})");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "the `url` field was not set on the updater response");
}

TEST(UpdateManifest, WithoutThisPlatformTheFallbackTextListsTheKeys)
{
    auto manifest
        = read(R"({"version": "0.1.0", "platforms": {"linux-x86_64": {"url": "https://d/p", "signature": "s"}}})");
    // A manifest without this platform still reads correctly; the failure comes from the choice.
    // Its text lists the wanted keys in the order they were tried.
    ASSERT_TRUE(manifest);
    auto entry = choose_platform_entry(*manifest, WINDOWS_KEYS);
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().message(),
        "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the response "
        "`platforms` object");
}

} // namespace
} // namespace ferlix::plugins

namespace ferlix::plugins {
namespace {

TEST(UrlPlaceholders, AreReplacedInBothFormsWithTheVersionEscaped)
{
    // `%7B%7B` and `%7D%7D` are the percent-encoded forms of the double braces. The path and the
    // first query value use them and the other query values use plain braces, so both forms are
    // covered for the four names.
    const std::string url
        = "https://u.example/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D"
          "?k=%7B%7Bbundle_type%7D%7D&t={{target}}&a={{arch}}&v={{current_version}}&b={{bundle_type}}";
    EXPECT_EQ(replace_url_placeholders(url, "0.3.0", Target::windows_nsis()),
        "https://u.example/windows/x86_64/0.3.0?k=nsis&t=windows&a=x86_64&v=0.3.0&b=nsis");
    // The plus sign becomes %2B, since a plus in a query can be read as a space. Control bytes and
    // the two UTF-8 bytes of the accented letter are escaped byte by byte, while the space stays
    // as it is.
    EXPECT_EQ(replace_url_placeholders("{{current_version}}", "1.0.0+b\x01\x7f\xc3\xa9 x", Target::windows_nsis()),
        "1.0.0%2Bb%01%7F%C3%A9 x");
    // A target without a bundle type fills in the word `unknown`, so the placeholder does not turn
    // into empty text.
    EXPECT_EQ(replace_url_placeholders("{{bundle_type}}", "0.3.0", { "linux", "x86_64", std::nullopt }), "unknown");
}

} // namespace
} // namespace ferlix::plugins
