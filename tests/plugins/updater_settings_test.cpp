/*
 * Tests how the updater's JSON settings become a checked settings value or an error with an exact
 * text. One test starts from the application's own generated configuration and follows its key on
 * into the key decoder; the others build small JSON objects around a shared key entry. They pin
 * down the accepted spellings, the fixed set of install modes, the refusal of unknown or repeated
 * fields, and the rule that endpoints need a secure protocol unless the settings lift it.
 */
#include "config/context.h"
#include "plugins/updater/minisign.h"
#include "plugins/updater/updater_settings.h"

#include <gtest/gtest.h>

namespace ferlix::plugins {
namespace {

// A bare member without braces, so that each case can write "{" + KEY + its own fields + "}". The
// value is far too short for a real key, which parsing accepts: it takes the key as text, and
// decoding is a separate step.
const std::string KEY = R"("pubkey": "UldT")";

TEST(UpdaterSettings, TheConfigurationsEntryReadsAsTheReleaseKeyAndPassiveMode)
{
    const auto context = config::generated_context(config::WindowIcon::None);
    // These must be ASSERTs, because the lines below index the first plugin and would read past
    // the end of an empty list.
    ASSERT_EQ(context.config.plugins.size(), 1u);
    ASSERT_EQ(context.config.plugins[0].first, "updater");
    auto settings = parse_updater_settings(context.config.plugins[0].second);
    ASSERT_TRUE(settings) << settings.error().message();
    // An entry without endpoints is valid; parsing does not demand one.
    EXPECT_TRUE(settings->endpoints.empty());
    // Parsing alone would not notice a damaged release key, so the configured text is decoded here
    // as well.
    auto key = decode_public_key(settings->pubkey);
    EXPECT_TRUE(key) << key.error().message();
    EXPECT_EQ(settings->install_mode, InstallMode::Passive);
    EXPECT_TRUE(settings->installer_args.empty());
    EXPECT_FALSE(settings->dangerous_insecure_transport_protocol);
    EXPECT_FALSE(settings->dangerous_accept_invalid_certs);
    EXPECT_FALSE(settings->dangerous_accept_invalid_hostnames);
    EXPECT_FALSE(settings->require_signed_version);
    EXPECT_FALSE(settings->allow_downgrades);
}

TEST(UpdaterSettings, BothSpellingsAreReadAtBothLevels)
{
    // The first pass writes every two-word name in camel case, the second in hyphens. One-word
    // names such as `endpoints` and `windows` look the same in both.
    for (const bool hyphens : { false, true }) {
        const auto key = [&](const char* camel, const char* kebab) {
            return std::string("\"") + (hyphens ? kebab : camel) + "\"";
        };
        // Backslashes are escaped twice, once for C++ and once for JSON: the four in the source
        // are two in the JSON text and one in the parsed argument, giving /D=C:\x.
        const std::string text = "{" + KEY + ", \"endpoints\": [\"https://u.example/x\"], "
            + key("dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol") + ": true, "
            + key("dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs") + ": true, "
            + key("dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames") + ": true, "
            + key("requireSignedVersion", "require-signed-version") + ": true, "
            + key("allowDowngrades", "allow-downgrades") + ": false, " + "\"windows\": {"
            + key("installMode", "install-mode") + ": \"quiet\", " + key("installerArgs", "installer-args")
            + ": [\"/D=C:\\\\x\"]}}";
        auto settings = parse_updater_settings(text);
        ASSERT_TRUE(settings) << text << ": " << settings.error().message();
        EXPECT_EQ(settings->endpoints, std::vector<std::string> { "https://u.example/x" });
        EXPECT_TRUE(settings->dangerous_insecure_transport_protocol);
        EXPECT_TRUE(settings->dangerous_accept_invalid_certs);
        EXPECT_TRUE(settings->dangerous_accept_invalid_hostnames);
        EXPECT_EQ(settings->require_signed_version, true);
        EXPECT_EQ(settings->allow_downgrades, false);
        EXPECT_EQ(settings->install_mode, InstallMode::Quiet);
        EXPECT_EQ(settings->installer_args, std::vector<std::string> { "/D=C:\\x" });
    }
}

// The match is exact: case counts, blanks are not trimmed, and an empty text is not taken as a
// missing one. The hyphen spelling is for field names only, so "basic-ui" is refused as a value.
TEST(UpdaterSettings, InstallModeTakesExactlyThreeTexts)
{
    const std::vector<std::pair<std::string, std::optional<InstallMode>>> cases {
        { "basicUi", InstallMode::BasicUi },
        { "quiet", InstallMode::Quiet },
        { "passive", InstallMode::Passive },
        { "Passive", std::nullopt },
        { "basicui", std::nullopt },
        { "basic-ui", std::nullopt },
        { " quiet", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& [mode, expected] : cases) {
        // The mode goes into the JSON as it stands, so a new case must not contain quotes or
        // backslashes.
        auto settings = parse_updater_settings("{" + KEY + R"(, "windows": {"installMode": ")" + mode + "\"}}");
        if (expected) {
            ASSERT_TRUE(settings) << mode;
            EXPECT_EQ(settings->install_mode, *expected) << mode;
        } else {
            ASSERT_FALSE(settings) << mode;
            EXPECT_EQ(settings.error().message(),
                "unknown variant `" + mode + "` for `installMode`, expected one of `basicUi`, `quiet`, `passive`");
        }
    }
}

TEST(UpdaterSettings, ErrorsNameWhatIsWrong)
{
    // Apart from the cases about the key or the outer type, each text includes KEY, so it holds
    // one mistake only. Two spellings of one field count as a duplicate even when their values
    // agree, and the message uses the camel case name for both. `allow_downgrades` with an
    // underscore is neither spelling and is therefore unknown. Errors below `windows` that concern
    // the field name also say where it was found.
    const std::vector<std::pair<std::string, std::string>> cases {
        { "[]", "invalid type for the updater settings: expected an object" },
        { "{}", "missing field `pubkey`" },
        { R"({"pubkey": 5})", "invalid type for `pubkey`: expected a string" },
        { "{" + KEY + R"(, "endpoints": "https://x"})", "invalid type for `endpoints`: expected a list of strings" },
        { "{" + KEY + R"(, "allowDowngrades": "yes"})", "invalid type for `allowDowngrades`: expected a boolean" },
        { "{" + KEY + R"(, "allowDowngrades": true, "allow-downgrades": false})", "duplicate field `allowDowngrades`" },
        { "{" + KEY + R"(, "windows": {"installMode": "quiet", "install-mode": "quiet"}})",
            "duplicate field `installMode` in `windows`" },
        { "{" + KEY + R"(, "windows": {"installMode": 1}})", "invalid type for `installMode`: expected a string" },
        { "{" + KEY + R"(, "windows": []})", "invalid type for `windows`: expected an object" },
        { "{" + KEY + R"(, "allow_downgrades": true})",
            "unknown field `allow_downgrades`, expected one of `endpoints`, `pubkey`, `windows`, "
            "`dangerousInsecureTransportProtocol`, `dangerousAcceptInvalidCerts`, `dangerousAcceptInvalidHostnames`, "
            "`requireSignedVersion`, `allowDowngrades`" },
        { "{" + KEY + R"(, "windows": {"mode": "quiet"}})",
            "unknown field `mode` in `windows`, expected one of `installMode`, `installerArgs`" },
        { "{" + KEY + R"(, "endpoints": ["not a url"]})",
            "invalid value for `endpoints`: relative URL without a base" },
    };
    for (const auto& [text, message] : cases) {
        auto settings = parse_updater_settings(text);
        ASSERT_FALSE(settings) << text;
        // The whole text is compared, including the order of the expected names, so adding a
        // setting means changing the lists above.
        EXPECT_EQ(settings.error().message(), message) << text;
    }
}

TEST(UpdaterSettings, AnInsecureEndpointIsRefusedUnlessAllowed)
{
    auto refused = parse_updater_settings("{" + KEY + R"(, "endpoints": ["http://u.example/m.json"]})");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "The configured updater endpoint must use a secure protocol like `https`.");

    // The permission stands after the endpoints in this text and must still count, so the result
    // may not depend on the order of the fields. The address itself is kept as written.
    auto allowed = parse_updater_settings(
        "{" + KEY + R"(, "endpoints": ["http://u.example/m.json"], "dangerousInsecureTransportProtocol": true})");
    ASSERT_TRUE(allowed) << allowed.error().message();
    EXPECT_EQ(allowed->endpoints, std::vector<std::string> { "http://u.example/m.json" });
}

} // namespace
} // namespace ferlix::plugins
