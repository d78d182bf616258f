/*
 * Checks the generated application context against literal values, and the icon files that the
 * bundle lists. Tests call generated_context() for their own value and compare its fields, so a
 * change of these settings has to be repeated here. Where a value has an inner format, it is
 * opened first: base64 for the update key, JSON for the plugin settings, raw pixels for the window
 * icon, and big- or little-endian numbers for the image files.
 */
#include "support/temp_dir.h"

#include "config/context.h"

#include <cstdio>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ferlix::config {
namespace {

using ::testing::ElementsAre;
using ::testing::SizeIs;

// Standard base64 with padding; none for anything else.
std::optional<std::string> base64_decode(std::string_view text)
{
    constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // An empty text passes and decodes to an empty string.
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t group = 0;
        int padding = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            std::uint32_t value = 0;
            // "=" counts as padding only in the last two places of the last group; elsewhere it
            // goes on to the alphabet search, which fails.
            if (c == '=' && i + 4 == text.size() && j >= 2) {
                ++padding;
            } else if (padding > 0) {
                // Data after padding, as in "QQ=A", is refused.
                return std::nullopt;
            } else {
                const auto at = ALPHABET.find(c);
                if (at == std::string_view::npos)
                    return std::nullopt;
                value = static_cast<std::uint32_t>(at);
            }
            group = group << 6 | value;
        }
        // For "QUI=" the values 16, 20, 8 and 0 make the group 0x414200: bytes 0x41 and 0x42 come
        // out as "AB", and the one padding sign drops the third.
        out += static_cast<char>(group >> 16 & 0xff);
        if (padding < 2)
            out += static_cast<char>(group >> 8 & 0xff);
        if (padding < 1)
            out += static_cast<char>(group & 0xff);
    }
    return out;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // start moves past each line feed, so "a\nb\n" ends with start at the text's end and gives two
    // lines, and an empty text gives none.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start != text.size())
        lines.push_back(text.substr(start)); // an unterminated last line shows up as an extra entry
    return lines;
}

TEST(GeneratedContext, Identity)
{
    const auto context = generated_context();
    EXPECT_EQ(context.config.product_name, "Ferlix");
    EXPECT_EQ(context.config.version, "0.3.0");
    EXPECT_EQ(context.config.identifier, "ai.ferlix.desktop");
    EXPECT_EQ(context.config.identifier.size(), 17u);
}

TEST(GeneratedContext, OneMainWindow)
{
    const auto context = generated_context();
    // An assertion and not an expectation, since front() needs an element.
    ASSERT_THAT(context.config.windows, SizeIs(1));
    const auto& window = context.config.windows.front();
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.url, "index.html");
    EXPECT_EQ(window.title, "Ferlix");
    EXPECT_EQ(window.width, 1280);
    EXPECT_EQ(window.height, 840);

    const std::pair<const char*, bool> expected[] = {
        { "create", true },
        { "visible", true },
        { "resizable", true },
        { "maximizable", true },
        { "minimizable", true },
        { "closable", true },
        { "decorations", true },
        { "shadow", true },
        { "focus", true },
        { "focusable", true },
        { "dragDropEnabled", true },
        { "allowLinkPreview", true },
        { "generalAutofillEnabled", true },
        { "center", false },
        { "fullscreen", false },
        { "maximized", false },
        { "transparent", false },
        { "alwaysOnTop", false },
        { "alwaysOnBottom", false },
        { "skipTaskbar", false },
        { "visibleOnAllWorkspaces", false },
        { "contentProtected", false },
        { "incognito", false },
        { "zoomHotkeysEnabled", false },
        { "browserExtensionsEnabled", false },
        { "javascriptDisabled", false },
        { "useHttpsScheme", false },
        { "devtools", false },
    };
    // Joins the configuration names to the struct's members. A new flag must be added to both
    // lists: at() throws for a name missing here, while one missing from expected is not compared.
    const std::map<std::string, bool> actual {
        { "create", window.create },
        { "visible", window.visible },
        { "resizable", window.resizable },
        { "maximizable", window.maximizable },
        { "minimizable", window.minimizable },
        { "closable", window.closable },
        { "decorations", window.decorations },
        { "shadow", window.shadow },
        { "focus", window.focus },
        { "focusable", window.focusable },
        { "dragDropEnabled", window.drag_drop_enabled },
        { "allowLinkPreview", window.allow_link_preview },
        { "generalAutofillEnabled", window.general_autofill_enabled },
        { "center", window.center },
        { "fullscreen", window.fullscreen },
        { "maximized", window.maximized },
        { "transparent", window.transparent },
        { "alwaysOnTop", window.always_on_top },
        { "alwaysOnBottom", window.always_on_bottom },
        { "skipTaskbar", window.skip_taskbar },
        { "visibleOnAllWorkspaces", window.visible_on_all_workspaces },
        { "contentProtected", window.content_protected },
        { "incognito", window.incognito },
        { "zoomHotkeysEnabled", window.zoom_hotkeys_enabled },
        { "browserExtensionsEnabled", window.browser_extensions_enabled },
        { "javascriptDisabled", window.javascript_disabled },
        { "useHttpsScheme", window.use_https_scheme },
        { "devtools", window.devtools },
    };
    for (const auto& [name, value] : expected)
        EXPECT_EQ(actual.at(name), value) << name;
}

TEST(GeneratedContext, BrowserArgumentsAreTheThreeSwitches)
{
    const auto context = generated_context();
    const auto& args = context.config.windows.front().additional_browser_args;
    // The switches have 50, 42 and 21 characters, and two spaces join them: 115.
    EXPECT_EQ(args.size(), 115u);
    std::vector<std::string> switches;
    // The bound is <= so that a trailing space still yields an empty last entry, which ElementsAre
    // rejects. At the last switch find() gives npos, min() turns it into the length, and start =
    // end + 1 then ends the loop.
    for (std::size_t start = 0, end; start <= args.size(); start = end + 1) {
        end = std::min(args.find(' ', start), args.size());
        switches.push_back(args.substr(start, end - start));
    }
    EXPECT_THAT(switches,
        ElementsAre("--enable-features=msWebView2EnableDraggableRegions", "--autoplay-policy=no-user-gesture-required",
            "--enable-media-stream"));
}

TEST(GeneratedContext, PackageInformation)
{
    const auto info = generated_context().package_info;
    EXPECT_EQ(info.name, "Ferlix");
    EXPECT_EQ(info.version, "0.3.0");
    EXPECT_EQ(info.authors, "Ferlix");
    EXPECT_EQ(
        info.description, "Ferlix native window: one Host it starts itself, tray, launch at login, signed updates");
    EXPECT_EQ(info.description.size(), 86u);
    EXPECT_EQ(info.crate_name, "ferlix-desktop");
}

TEST(GeneratedContext, UpdaterIsTheOnlyPluginEntry)
{
    const auto context = generated_context();
    ASSERT_THAT(context.config.plugins, SizeIs(1));
    EXPECT_EQ(context.config.plugins.front().first, "updater");

    const auto settings = nlohmann::json::parse(context.config.plugins.front().second);
    ASSERT_TRUE(settings.is_object());
    // With the three contains() checks below, this rules out other keys.
    EXPECT_EQ(settings.size(), 3u);
    ASSERT_TRUE(settings.contains("endpoints"));
    EXPECT_EQ(settings["endpoints"], nlohmann::json::array());
    ASSERT_TRUE(settings.contains("windows"));
    // The braces build an object with one key, not an array, because the inner list is a pair that
    // begins with a string.
    EXPECT_EQ(settings["windows"], nlohmann::json({ { "installMode", "passive" } }));
    ASSERT_TRUE(settings.contains("pubkey"));
    ASSERT_TRUE(settings["pubkey"].is_string());
}

// The key is wrapped twice. The setting is base64 of a two-line text, a comment and a key line,
// and the 56 characters of the key line are base64 again: 56 / 4 * 3 = 42 bytes, made of 2 for the
// algorithm, 8 for the identifier and 32 for the key itself.
TEST(GeneratedContext, PubkeyIsABase64MinisignPublicKey)
{
    const auto settings = nlohmann::json::parse(generated_context().config.plugins.front().second);
    const auto pubkey = settings["pubkey"].get<std::string>();
    EXPECT_EQ(pubkey.size(), 152u);

    const auto text = base64_decode(pubkey);
    ASSERT_TRUE(text) << pubkey;
    ASSERT_TRUE(text->ends_with('\n'));
    const auto lines = lines_of(*text);
    ASSERT_THAT(lines, SizeIs(2)) << *text;

    const auto& comment = lines[0];
    ASSERT_TRUE(comment.starts_with("untrusted comment: ")) << comment;
    ASSERT_GE(comment.size(), 16u);
    // The comment ends with the identifier's 8 bytes as 16 hex digits.
    const auto key_id = comment.substr(comment.size() - 16);
    EXPECT_EQ(key_id.find_first_not_of("0123456789ABCDEFabcdef"), std::string::npos) << comment;

    EXPECT_EQ(lines[1].size(), 56u);
    const auto key = base64_decode(lines[1]);
    ASSERT_TRUE(key);
    ASSERT_EQ(key->size(), 42u);
    EXPECT_EQ(key->substr(0, 2), "Ed");
    // The comment names the key's identifier, bytes 2..9, as a little-endian number.
    std::string id_hex;
    // Counting down puts the last byte first: bytes 01 02 03 04 05 06 07 08 would give
    // 0807060504030201.
    for (int i = 9; i >= 2; --i) {
        char buffer[3];
        // The cast to unsigned char stops sign extension, which would turn a byte such as F0 into
        // FFFFFFF0 and, cut to the buffer, into FF.
        std::snprintf(buffer, sizeof buffer, "%02X", static_cast<unsigned char>((*key)[static_cast<std::size_t>(i)]));
        id_hex += buffer;
    }
    std::string key_id_upper = key_id;
    for (auto& c : key_id_upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(id_hex, key_id_upper);
}

struct Rgba {
    int r, g, b, a;
};

// Rows follow one another with four bytes a pixel, so (4, 16) in a 32-wide icon starts at (16 * 32
// + 4) * 4 = 2064. Coordinates are not checked here, so the caller must confirm the size first.
Rgba pixel(const fw::Icon& icon, std::uint32_t x, std::uint32_t y)
{
    const auto at = (y * icon.width + x) * 4;
    return { icon.rgba[at], icon.rgba[at + 1], icon.rgba[at + 2], icon.rgba[at + 3] };
}

void expect_near(Rgba actual, Rgba expected, const char* where)
{
    constexpr int TOLERANCE = 24;
    EXPECT_NEAR(actual.r, expected.r, TOLERANCE) << where;
    EXPECT_NEAR(actual.g, expected.g, TOLERANCE) << where;
    EXPECT_NEAR(actual.b, expected.b, TOLERANCE) << where;
    EXPECT_NEAR(actual.a, expected.a, TOLERANCE) << where;
}

TEST(GeneratedContext, DefaultWindowIconIsTheEmbeddedRgba)
{
    const auto context = generated_context();
    ASSERT_TRUE(context.default_window_icon);
    const auto& icon = *context.default_window_icon;
    ASSERT_EQ(icon.width, 32u);
    ASSERT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.rgba.size(), 32u * 32u * 4u);

    // Landmarks of the drawing: a transparent corner, the ink tile, the
    // paper-coloured letter's top bar (top right) and the amber dot (bottom
    // right). They fail on a flipped image or swapped channels.
    EXPECT_EQ(pixel(icon, 0, 0).a, 0);
    expect_near(pixel(icon, 4, 16), { 0x1a, 0x1a, 0x1a, 255 }, "ink tile");
    expect_near(pixel(icon, 12, 16), { 0xf7, 0xf4, 0xee, 255 }, "letter stem");
    expect_near(pixel(icon, 20, 9), { 0xf7, 0xf4, 0xee, 255 }, "letter top bar");
    // Only this colour tells swapped channels apart: red and blue differ by 0xe8 - 0x3d = 171,
    // against a tolerance of 24, while the other colours are grey or nearly so.
    expect_near(pixel(icon, 22, 22), { 0xe8, 0xa3, 0x3d, 255 }, "accent dot");
    expect_near(pixel(icon, 20, 24), { 0x1a, 0x1a, 0x1a, 255 }, "ink below the top bar");
}

TEST(GeneratedContext, WithoutIconLeavesTheRestAlone)
{
    const auto with = generated_context();
    const auto without = generated_context(WindowIcon::None);
    EXPECT_FALSE(without.default_window_icon);
    EXPECT_EQ(without.config.identifier, with.config.identifier);
    EXPECT_EQ(without.config.plugins, with.config.plugins);
    EXPECT_EQ(without.assets.assets().size(), 1u);
    EXPECT_EQ(without.assets.assets().front().key, "/index.html");
}

// at() throws on short data instead of reading past it. Bytes 00 00 01 00 give 256.
std::uint32_t big_endian32(const std::string& data, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(data.at(at + i));
    return value;
}

std::uint16_t little_endian16(const std::string& data, std::size_t at)
{
    return static_cast<std::uint16_t>(
        static_cast<unsigned char>(data.at(at)) | static_cast<unsigned char>(data.at(at + 1)) << 8);
}

TEST(BundleIcons, ListedFilesAreWhatTheyClaim)
{
    // The indexes used below depend on this order.
    EXPECT_THAT(BUNDLE_ICONS,
        ElementsAre(
            "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"));
    const std::filesystem::path root = FERLIX_SOURCE_DIR;

    const std::pair<std::string_view, std::uint32_t> pngs[] = {
        { BUNDLE_ICONS[0], 32 },
        { BUNDLE_ICONS[1], 128 },
        { BUNDLE_ICONS[2], 256 },
    };
    for (const auto& [name, size] : pngs) {
        const auto data = test::read_file(root / name);
        // A PNG has an 8-byte signature, then a 4-byte length, "IHDR" at 12, the width at 16 and
        // the height at 20, so 24 bytes are needed.
        ASSERT_GE(data.size(), 24u) << name;
        EXPECT_EQ(data.substr(0, 8), "\x89PNG\r\n\x1a\n") << name;
        EXPECT_EQ(data.substr(12, 4), "IHDR") << name;
        EXPECT_EQ(big_endian32(data, 16), size) << name;
        EXPECT_EQ(big_endian32(data, 20), size) << name;
    }

    const auto icns = test::read_file(root / BUNDLE_ICONS[3]);
    ASSERT_GE(icns.size(), 8u);
    EXPECT_EQ(icns.substr(0, 4), "icns");
    EXPECT_EQ(big_endian32(icns, 4), icns.size());
    std::size_t entries = 0;
    // After the 8-byte file header each entry has a 4-byte type and a 4-byte length that counts
    // these 8 bytes too. The loop ends normally only when the lengths add up to the file size
    // exactly.
    for (std::size_t at = 8; at < icns.size(); ++entries) {
        const auto length = big_endian32(icns, at + 4);
        // A length of 0 would otherwise keep the loop at the same entry forever.
        ASSERT_GE(length, 8u);
        EXPECT_EQ(icns.substr(at + 8, 4), "\x89PNG") << icns.substr(at, 4);
        at += length;
        ASSERT_LE(at, icns.size());
    }
    // A bare header would skip the loop and pass unchecked.
    EXPECT_GT(entries, 0u);

    // The Windows icon group: six images, 16 to 256 pixels, 32 bits each.
    const auto ico = test::read_file(root / BUNDLE_ICONS[4]);
    ASSERT_GE(ico.size(), 6u);
    EXPECT_EQ(little_endian16(ico, 0), 0);
    EXPECT_EQ(little_endian16(ico, 2), 1);
    ASSERT_EQ(little_endian16(ico, 4), 6);
    std::vector<int> sizes;
    for (std::size_t i = 0; i < 6; ++i) {
        // The 6-byte header is followed by 16-byte entries, so entry 2 starts at 38.
        const std::size_t entry = 6 + i * 16;
        const int width = static_cast<unsigned char>(ico.at(entry));
        // One byte cannot hold 256, so the format writes it as 0.
        sizes.push_back(width == 0 ? 256 : width);
        EXPECT_EQ(little_endian16(ico, entry + 6), 32) << "bits per pixel of image " << i;
    }
    EXPECT_THAT(sizes, ElementsAre(16, 24, 32, 48, 64, 256));
}

} // namespace
} // namespace ferlix::config
