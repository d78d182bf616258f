// The grant check over the resolved capability, the table's shape, and the
// label globs it is built from.

#include "config/capability.h"
#include "config/context.h"
#include "framework/acl.h"
#include "framework/permissions.h"

#include <algorithm>
#include <cstring>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ferlix::fw {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The granted commands by plug-in, as the capability's grant lists them.
const std::vector<std::pair<std::string, std::vector<std::string>>> GRANTED {
    { "app",
        { "bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
            "version", "framework_version" } },
    { "event", { "emit", "emit_to", "listen", "unlisten" } },
    { "image", { "from_bytes", "from_path", "new", "rgba", "size" } },
    { "menu",
        { "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
            "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
            "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
            "text" } },
    { "path",
        { "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory" } },
    { "resources", { "close" } },
    { "tray",
        { "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
            "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
            "set_visible" } },
    { "webview", { "get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size" } },
    { "window",
        { "activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
            "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
            "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
            "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
            "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title", "close", "hide",
            "show", "set_focus", "unminimize" } },
};

// Flattens the list into keys such as "plugin:window|show", the form in which the table stores
// them and a page sends them.
std::vector<std::string> granted_keys()
{
    std::vector<std::string> keys;
    for (const auto& [plugin, commands] : GRANTED)
        for (const auto& command : commands)
            keys.push_back("plugin:" + plugin + "|" + command);
    // Byte order, spelled out rather than left to std::string.
    std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
        // Compares the bytes both keys have, then lets the shorter one come first.
        // "plugin:menu|remove" and "plugin:menu|remove_at" agree over 18 bytes, so memcmp gives 0
        // and the length puts "remove" ahead.
        const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
        return c != 0 ? c < 0 : a.size() < b.size();
    });
    return keys;
}

// Resolved once, on first use, and shared by the tests as a constant. A test that needs a
// different table builds its own or changes a copy.
const Grants& grants()
{
    static const Grants resolved = config::generated_grants();
    return resolved;
}

// Gives the same label to the window and to the web view in it, and turns the page's address into
// its context first. Tests that need the two labels to differ call check_command directly.
Decision check(std::string_view key, std::string_view page, std::string_view window = "main")
{
    return check_command(grants(), key, window, window, page_context_of(page));
}

constexpr std::string_view SPLASH = "ferlix://localhost/index.html";

// ElementsAreArray compares position by position, so this covers the table's iteration order as
// well as its content: a missing key, an extra one or two swapped keys all fail.
TEST(GrantTable, HoldsExactlyTheGrantedKeysInByteOrder)
{
    std::vector<std::string> keys;
    for (const auto& [key, entries] : grants().allowed)
        keys.push_back(key);
    const auto expected = granted_keys();
    // The fixed number guards the list above as well: a command dropped from both the list and the
    // capability would still compare equal, but no longer add up to 97.
    ASSERT_EQ(expected.size(), 97U);
    EXPECT_THAT(keys, ElementsAreArray(expected));
    EXPECT_THAT(grants().denied, IsEmpty());
}

TEST(GrantTable, EveryKeyHasTheLocalThenTheTwoLoopbackEntries)
{
    for (const auto& [key, entries] : grants().allowed) {
        SCOPED_TRACE(key);
        ASSERT_EQ(entries.size(), 3U);
        EXPECT_EQ(entries[0].context.kind, GrantContext::Kind::Local);
        // Fatal, because the URL pattern is dereferenced below and a local entry need not have
        // one.
        ASSERT_EQ(entries[1].context.kind, GrantContext::Kind::Remote);
        ASSERT_EQ(entries[2].context.kind, GrantContext::Kind::Remote);
        // Only the port is a wildcard. The scheme and the host are fixed, which is why https or
        // another loopback address is refused in the cases further down.
        EXPECT_EQ(entries[1].context.url->source(), "http://127.0.0.1:*");
        EXPECT_EQ(entries[2].context.url->source(), "http://localhost:*");
        for (const auto& entry : entries) {
            ASSERT_EQ(entry.windows.size(), 1U);
            EXPECT_EQ(entry.windows[0].source(), "main");
            // With no web view pattern, these grants rest on the window label "main" alone.
            EXPECT_THAT(entry.webviews, IsEmpty());
            EXPECT_FALSE(entry.scope);
        }
    }
}

// Checks the table where the application gets it, inside the whole context: the same number of
// keys, and one command taken through the check to show that the entries work too.
TEST(GrantTable, TheContextCarriesTheResolvedTable)
{
    const auto context = config::generated_context(config::WindowIcon::None);
    EXPECT_EQ(context.grants.allowed.size(), 97U);
    EXPECT_EQ(check_command(context.grants, "plugin:window|show", "main", "main", page_context_of(SPLASH)),
        Decision::Allowed);
}

// Goes through the expected list and not the table, so a key missing from the table shows up here
// as a refusal.
TEST(GrantCheck, TheSplashPageInMainMayCallEveryGrantedKey)
{
    for (const auto& key : granted_keys())
        EXPECT_EQ(check(key, SPLASH), Decision::Allowed) << key;
}

// One row of the decision table: the inputs to the check and its expected answer. The views point
// at string literals, which live as long as the program, so GoogleTest may keep the rows until the
// tests run.
struct Case {
    std::string_view key;
    std::string_view page;
    std::string_view window;
    Decision expected;
};

// Readable names for the cases in test reports.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.key << " from " << c.page << " in " << c.window;
}

// The rows are split over several suites below by the input they vary, so a failing test's name
// already tells which rule broke.
class GrantCheckCases : public ::testing::TestWithParam<Case> { };

TEST_P(GrantCheckCases, DecidesFromTheFourInputs)
{
    const auto& c = GetParam();
    EXPECT_EQ(check(c.key, c.page, c.window), c.expected) << c.key << " from " << c.page << " in " << c.window;
}

// One-letter names keep each row of the tables below on a single line.
constexpr auto A = Decision::Allowed;
constexpr auto R = Decision::Refused;

INSTANTIATE_TEST_SUITE_P(HostPages, GrantCheckCases,
    ::testing::Values(
        // The Host's pages at any path, with or without the sign-in token.
        Case { "plugin:window|hide", "http://127.0.0.1:41739/", "main", A },
        Case { "plugin:window|set_focus", "http://127.0.0.1:41739/?token=3f9a0c", "main", A },
        Case { "plugin:event|listen", "http://127.0.0.1:41739/ferlix/chat", "main", A },
        Case { "plugin:window|hide", "http://127.0.0.1:41739/ferlix/today?tab=1#top", "main", A },
        Case { "plugin:window|set_focus", "http://localhost:41739/ferlix/company", "main", A },
        Case { "plugin:event|listen", "http://localhost:8080/?token=abc", "main", A },
        Case { "plugin:window|show", "http://127.0.0.1/", "main", A },
        // Commands that are not granted.
        Case { "plugin:window|maximize", "http://127.0.0.1:41739/ferlix/chat", "main", R },
        Case { "plugin:window|set_title", "http://127.0.0.1:41739/", "main", R },
        Case { "plugin:window|start_dragging", "http://localhost:41739/", "main", R },
        Case { "plugin:webview|create_webview_window", "http://127.0.0.1:41739/", "main", R },
        Case { "plugin:app|exit", "http://127.0.0.1:41739/?token=3f9a0c", "main", R },
        Case { "plugin:app|exit", "ferlix://localhost/index.html", "main", R },
        Case { "plugin:window|create", "ferlix://localhost/index.html", "main", R }));

// A plug-in with no entry in the table is refused even for the application's own page, and
// "nosuch", which is made up, gets the same answer as the others.
INSTANTIATE_TEST_SUITE_P(PlugInsWithoutGrant, GrantCheckCases,
    ::testing::Values(Case { "plugin:autostart|enable", "ferlix://localhost/index.html", "main", R },
        Case { "plugin:autostart|disable", "http://127.0.0.1:41739/", "main", R },
        Case { "plugin:autostart|is_enabled", "http://localhost:41739/", "main", R },
        Case { "plugin:updater|check", "ferlix://localhost/index.html", "main", R },
        Case { "plugin:updater|download_and_install", "http://127.0.0.1:41739/", "main", R },
        Case { "plugin:nosuch|show", "ferlix://localhost/index.html", "main", R }));

INSTANTIATE_TEST_SUITE_P(OtherPages, GrantCheckCases,
    ::testing::Values(Case { "plugin:window|show", "http://[::1]:41739/", "main", R },
        Case { "plugin:window|show", "https://127.0.0.1:41739/", "main", R },
        Case { "plugin:window|show", "https://localhost:41739/", "main", R },
        Case { "plugin:window|show", "http://192.168.1.5:41739/", "main", R },
        Case { "plugin:window|show", "http://0.0.0.0:41739/", "main", R },
        Case { "plugin:window|show", "http://127.0.0.2:41739/", "main", R },
        Case { "plugin:window|show", "http://localhost.example.com:41739/", "main", R },
        Case { "plugin:window|show", "http://127.0.0.1@example.com/", "main", R },
        Case { "plugin:window|show", "https://example.com/#http://127.0.0.1:41739/", "main", R },
        Case { "plugin:window|show", "ws://127.0.0.1:41739/", "main", R },
        Case { "plugin:window|show", "ferlix://localhost:80/index.html", "main", R },
        Case { "plugin:window|show", "ferlix://example.com/index.html", "main", R },
        Case { "plugin:window|show", "about:blank", "main", R }, Case { "plugin:window|show", "", "main", R }));

// The page is a permitted one throughout, so the label or the key decides. Labels match whole and
// with regard to case: "main2", "Main" and the empty label all fail against "main".
INSTANTIATE_TEST_SUITE_P(OtherWindowsAndKeys, GrantCheckCases,
    ::testing::Values(Case { "plugin:window|show", "ferlix://localhost/index.html", "settings", R },
        Case { "plugin:window|show", "http://127.0.0.1:41739/", "main2", R },
        Case { "plugin:window|show", "ferlix://localhost/index.html", "Main", R },
        Case { "plugin:window|show", "ferlix://localhost/index.html", "", R },
        // The key as the page sent it: no trimming, no case folding.
        Case { "plugin:window|show ", "ferlix://localhost/index.html", "main", R },
        Case { "Plugin:window|show", "ferlix://localhost/index.html", "main", R },
        Case { "plugin:window|Show", "ferlix://localhost/index.html", "main", R },
        Case { "", "ferlix://localhost/index.html", "main", R }));

// An entry grants when a window pattern or a web view pattern matches; here the window list is
// empty and only "view-*" is left.
TEST(GrantCheck, AWebViewPatternAloneAlsoGrants)
{
    Grants grants;
    auto view = LabelPattern::compile("view-*");
    ASSERT_TRUE(view);
    // The fields are the context, the window patterns, the web view patterns and the scope, in
    // that order.
    grants.allowed["plugin:window|show"].push_back({ GrantContext::local(), {}, { *view }, std::nullopt });
    const auto local = PageContext::local();
    EXPECT_EQ(check_command(grants, "plugin:window|show", "other", "view-1", local), Decision::Allowed);
    // The same labels the other way round: "view-1" is now the window's label, and a web view
    // pattern is not tried on it.
    EXPECT_EQ(check_command(grants, "plugin:window|show", "view-1", "other", local), Decision::Refused);
}

// Works on a table of its own, because the shared one must stay as it was resolved for the other
// tests.
TEST(GrantCheck, ADeniedEntryOfTheSameContextWins)
{
    auto grants = config::generated_grants();
    // The entry names neither windows nor web views and still refuses "main", so a denial takes
    // effect by key and context alone.
    grants.denied["plugin:window|show"].push_back({ GrantContext::local(), {}, {}, std::nullopt });
    // The local page meets the denied entry although the table also allows the key. The loopback
    // page has a different context, so the denial does not reach it and its grant stands.
    EXPECT_EQ(check_command(grants, "plugin:window|show", "main", "main", page_context_of(SPLASH)), Decision::Refused);
    EXPECT_EQ(check_command(grants, "plugin:window|show", "main", "main", page_context_of("http://127.0.0.1:1/")),
        Decision::Allowed);
}

// The key goes into the text unchanged. The second one ends in a space, which gives two spaces
// before "not".
TEST(GrantCheck, RefusalTextNamesTheKeyAsSent)
{
    EXPECT_EQ(refusal_text("plugin:window|maximize"), "Command plugin:window|maximize not allowed by ACL");
    EXPECT_EQ(refusal_text("plugin:x|y "), "Command plugin:x|y  not allowed by ACL");
}

// Local needs the application's scheme, the host "localhost" and neither a port nor a user name;
// path, query and fragment are free.
TEST(PageContext, LocalOnlyForTheApplicationsOwnOrigin)
{
    EXPECT_EQ(page_context_of("ferlix://localhost/index.html").kind, PageContext::Kind::Local);
    EXPECT_EQ(page_context_of("ferlix://localhost/").kind, PageContext::Kind::Local);
    EXPECT_EQ(page_context_of("ferlix://localhost/any/path?q#h").kind, PageContext::Kind::Local);
    // Each address breaks one part of that rule: the port, the user, the host, the missing
    // slashes, the scheme, and finally an address that is no absolute URL at all.
    for (const auto* uri : { "ferlix://localhost:1/", "ferlix://user@localhost/", "ferlix://localhost.evil/",
             "ferlix:localhost/index.html", "http://localhost/index.html", "index.html" }) {
        const auto page = page_context_of(uri);
        EXPECT_EQ(page.kind, PageContext::Kind::Remote) << uri;
    }
    // Text that does not parse as a URL is still classed as remote, but carries no URL that a
    // remote pattern could match. That is how "about:blank" and the empty page differ from a page
    // of the Host: they find no entry to grant them.
    EXPECT_FALSE(page_context_of("index.html").url);
    ASSERT_TRUE(page_context_of("http://127.0.0.1:5/x").url);
    EXPECT_EQ(page_context_of("http://127.0.0.1:5/x").url->href(), "http://127.0.0.1:5/x");
}

// A permission id has dashes where the command has underscores: "allow-set-focus" becomes
// "set_focus". A "default" id stands for a set, which for resources holds a single command.
TEST(Permissions, ResolveSetsAndSinglePermissions)
{
    auto close = resolve_permission("core:window:allow-close");
    ASSERT_TRUE(close);
    EXPECT_THAT(*close, ElementsAreArray({ CommandRef { "window", "close" } }));
    auto focus = resolve_permission("core:window:allow-set-focus");
    ASSERT_TRUE(focus);
    EXPECT_THAT(*focus, ElementsAreArray({ CommandRef { "window", "set_focus" } }));
    auto resources = resolve_permission("core:resources:default");
    ASSERT_TRUE(resources);
    EXPECT_THAT(*resources, ElementsAreArray({ CommandRef { "resources", "close" } }));
    // In order: a command the plug-in does not have, an unknown plug-in, an id without its prefix,
    // and one with nothing after the last colon. Each is an error and not an empty list.
    for (const auto* unknown : { "core:window:allow-fly", "core:nosuch:default", "default", "core:window:" })
        EXPECT_FALSE(resolve_permission(unknown)) << unknown;
}

TEST(Permissions, TheCatalogueKnowsTheCommandsThatAreNotGranted)
{
    // Known to the catalogue, so they have permissions of their own, yet no
    // default set lists them.
    for (const auto* id : { "core:window:allow-maximize", "core:window:allow-set-title",
             "core:window:allow-start-dragging", "core:webview:allow-create-webview-window", "core:app:allow-exit",
             "core:webview:allow-clear-all-browsing-data", "core:app:allow-remove-data-store" }) {
        auto commands = resolve_permission(id);
        ASSERT_TRUE(commands) << id;
        // Builds the key from the resolved command, so the lookup uses the same spelling as the
        // table. A mistyped key would be absent as well and would let this check pass without
        // meaning anything.
        const auto key = command_key(commands->front().plugin, commands->front().command);
        EXPECT_FALSE(grants().allowed.contains(key)) << key;
    }
}

// Uses a manifest made for the test, so the expansion is checked apart from the real catalogue.
TEST(Permissions, NestedSetsExpandAndCyclesFail)
{
    // A manifest holds its id, its commands and its named sets; a set may list other sets as well
    // as single permissions.
    const std::vector<PermissionManifest> manifests {
        { "core:demo", { "one", "two_words" },
            { { "default", { "inner", "allow-one" } }, { "inner", { "allow-two-words" } }, { "loop", { "loop" } } } },
    };
    auto resolved = resolve_permission("core:demo:default", manifests);
    ASSERT_TRUE(resolved);
    // Sets expand depth first, in the order they are written: "default" opens "inner", which gives
    // two_words, and then adds one. The order of the manifest's command list does not matter.
    EXPECT_THAT(*resolved, ElementsAreArray({ CommandRef { "demo", "two_words" }, CommandRef { "demo", "one" } }));
    // The set "loop" contains itself. The resolution has to notice this and report an error, as
    // following it would never end.
    EXPECT_FALSE(resolve_permission("core:demo:loop", manifests));
}

// One unknown id makes the whole capability fail. It is not skipped, so a misspelt permission
// cannot go unnoticed and leave a command without its grant.
TEST(Capability, AnUnknownPermissionFailsTheResolution)
{
    auto capability = config::main_capability();
    capability.permissions.push_back("core:window:allow-fly");
    EXPECT_FALSE(config::resolve_capability(capability));
}

struct GlobCase {
    std::string_view pattern;
    std::string_view label;
    bool matches;
};

// GoogleTest finds this function through the namespace of its argument, so it has to stay in the
// same namespace as the type.
void PrintTo(const GlobCase& c, std::ostream* os)
{
    *os << c.pattern << " on " << c.label;
}

class LabelGlob : public ::testing::TestWithParam<GlobCase> { };

// Compilation is asserted first because the pattern is used right after it; every row here must
// therefore hold a valid pattern.
TEST_P(LabelGlob, MatchesTheWholeLabel)
{
    const auto& c = GetParam();
    auto pattern = LabelPattern::compile(c.pattern);
    ASSERT_TRUE(pattern) << pattern.error().message();
    EXPECT_EQ(pattern->matches(c.label), c.matches) << c.pattern << " ~ " << c.label;
}

INSTANTIATE_TEST_SUITE_P(Cases, LabelGlob,
    ::testing::Values(GlobCase { "main", "main", true }, GlobCase { "main", "main2", false },
        GlobCase { "main", "xmain", false }, GlobCase { "main", "Main", false }, GlobCase { "main", "", false },
        GlobCase { "*", "", true }, GlobCase { "*", "anything", true }, GlobCase { "win-*", "win-", true },
        GlobCase { "win-*", "win-7", true }, GlobCase { "win-*", "wi", false }, GlobCase { "*-tail", "a-tail", true },
        GlobCase { "*-tail", "a-tai", false }, GlobCase { "a*b*c", "aXbYbZc", true },
        GlobCase { "a*b*c", "aXbYbZ", false }, GlobCase { "m?in", "main", true }, GlobCase { "m?in", "min", false },
        GlobCase { "[mp]ain", "pain", true }, GlobCase { "[mp]ain", "rain", false },
        GlobCase { "[!m]ain", "main", false }, GlobCase { "[!m]ain", "rain", true }, GlobCase { "w[0-9]", "w5", true },
        GlobCase { "w[0-9]", "wa", false }, GlobCase { "[]]", "]", true }, GlobCase { "\\*", "*", true },
        GlobCase { "\\*", "x", false }, GlobCase { "窗?", "窗口", true }, GlobCase { "??", "窗口", true },
        GlobCase { "???", "窗口", false }));

// Covers two kinds of bad set: the first two patterns never close theirs, while "[z-a]" is closed
// but its range runs backwards.
TEST(LabelGlobErrors, AnUnclosedSetDoesNotCompile)
{
    EXPECT_FALSE(LabelPattern::compile("main["));
    EXPECT_FALSE(LabelPattern::compile("[!"));
    EXPECT_FALSE(LabelPattern::compile("[z-a]"));
}

} // namespace
} // namespace ferlix::fw
