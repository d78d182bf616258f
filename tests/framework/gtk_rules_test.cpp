/*
 * Checks string rules that need no window or running app: how a line of browser switches is
 * parsed, how a window's start URL is resolved, and when a navigation stays in the same document.
 * Each rule is a plain function called on literal inputs, so the tests share no state and can run
 * in any order. Most expectations sit in tables, where a new edge case is one more row.
 */
#include "framework/gtk/app_url.h"
#include "framework/gtk/browser_args.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ferlix::fw::gtk {
namespace {

using ::testing::ElementsAre;

TEST(WebViewSwitches, TheMainWindowsSwitchesMapToAutoplayAndMediaStreams)
{
    // The literals join into one line of three switches. Two set a flag; the third must come back
    // whole, value included, so that nothing is dropped silently.
    const auto switches = parse_web_view_switches("--enable-features=msWebView2EnableDraggableRegions "
                                                  "--autoplay-policy=no-user-gesture-required --enable-media-stream");
    EXPECT_TRUE(switches.autoplay_without_gesture);
    EXPECT_TRUE(switches.media_stream);
    EXPECT_THAT(switches.ignored, ElementsAre("--enable-features=msWebView2EnableDraggableRegions"));
}

TEST(WebViewSwitches, Cases)
{
    struct Case {
        const char* args;
        bool autoplay;
        bool media;
        // Compared as a vector, so the order of the switches and any repeats count too.
        std::vector<std::string> ignored;
    };
    // Blank input, including tabs and newlines, yields no switches at all, not an empty one. A
    // known switch given twice sets its flag and leaves nothing in the ignored list.
    const Case cases[] = {
        { "", false, false, {} },
        { "   \t\n", false, false, {} },
        { "--enable-media-stream", false, true, {} },
        { "\t--autoplay-policy=no-user-gesture-required\n", true, false, {} },
        // Other autoplay policies keep WebKit's default.
        { "--autoplay-policy=user-gesture-required", false, false, { "--autoplay-policy=user-gesture-required" } },
        // Switches are whole words: a prefix or a suffix is another switch.
        { "--enable-media-streams --enable-media", false, false, { "--enable-media-streams", "--enable-media" } },
        { "--enable-media-stream  --enable-media-stream", false, true, {} },
    };
    for (const auto& c : cases) {
        // The rows share the expectations below, so a failure needs the input to show which row it
        // came from.
        SCOPED_TRACE(c.args);
        const auto switches = parse_web_view_switches(c.args);
        EXPECT_EQ(switches.autoplay_without_gesture, c.autoplay);
        EXPECT_EQ(switches.media_stream, c.media);
        EXPECT_EQ(switches.ignored, c.ignored);
    }
}

TEST(AppUrl, WindowStartUrls)
{
    const std::pair<const char*, const char*> cases[] = {
        { "index.html", "ferlix://localhost/index.html" },
        { "/index.html", "ferlix://localhost/index.html" },
        { "", "ferlix://localhost/" },
        { "sub/page.html", "ferlix://localhost/sub/page.html" },
        // A colon after a slash is no scheme.
        { "a/b:c", "ferlix://localhost/a/b:c" },
        { "1abc:x", "ferlix://localhost/1abc:x" },
        { "http://127.0.0.1:8080/ferlix/chat", "http://127.0.0.1:8080/ferlix/chat" },
        { "ferlix://localhost/other", "ferlix://localhost/other" },
        { "data:text/html,x", "data:text/html,x" },
        { "view-source+x.y:z", "view-source+x.y:z" },
    };
    for (const auto& [url, expected] : cases)
        EXPECT_EQ(window_start_url(url), expected) << url;
}

TEST(AppUrl, SameDocumentOnlyForAFragmentOfTheShownPage)
{
    struct Case {
        const char* current;
        const char* target;
        bool same;
    };
    // The target needs a '#', even with nothing after it, and the parts before the '#' must be
    // equal. The query belongs to that part: ?token=a against ?token=b#x is another document. For
    // "" and "#x" both parts are empty, hence the same.
    const Case cases[] = {
        { "ferlix://localhost/index.html", "ferlix://localhost/index.html#x", true },
        { "ferlix://localhost/index.html#a", "ferlix://localhost/index.html#b", true },
        { "ferlix://localhost/index.html#a", "ferlix://localhost/index.html#", true },
        // Without a fragment the page loads again.
        { "ferlix://localhost/index.html", "ferlix://localhost/index.html", false },
        { "ferlix://localhost/index.html#a", "ferlix://localhost/index.html", false },
        { "ferlix://localhost/index.html", "ferlix://localhost/second.html#x", false },
        { "http://127.0.0.1:1/?token=a", "http://127.0.0.1:1/?token=b#x", false },
        { "", "#x", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(same_document(c.current, c.target), c.same) << c.current << " -> " << c.target;
}

} // namespace
} // namespace ferlix::fw::gtk
