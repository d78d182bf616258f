/*
 * Runs the window operations against a headless backend that records each request as a line of
 * text, then compares the recorded list for the window "main". A shared helper builds an app with
 * one window, performs the operations in set-up or on a worker thread, ends the loop and only then
 * reads the recorder. The order of the recorded lines matters as much as their content. The script
 * builders and the check for the start argument are plain functions and are tested without an app.
 */
#include "framework/headless/headless_backend.h"
#include "framework/window.h"
#include "main/entry.h"
#include "main/main_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

namespace ferlix::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The configuration names only a title and a page. The page matters to the tests: "index.html" is
// what a return to the splash page is expected to navigate to.
fw::Context main_only()
{
    fw::Context context;
    fw::WindowConfig main;
    main.title = "Ferlix";
    main.url = "index.html";
    context.config.windows.push_back(main);
    return context;
}

// Runs `body` in set-up on the main thread (or, with `on_worker`, on a
// worker while the loop runs) and returns what the window was asked to do.
std::vector<std::string> requests_of(std::function<void(const fw::App&)> body, bool on_worker = false)
{
    // Shared between the backend, which is moved into the builder, and this function, which reads
    // the requests after the loop has ended.
    auto recorder = std::make_shared<fw::HeadlessRecorder>();
    fw::Builder builder;
    builder.backend(std::make_unique<fw::HeadlessBackend>(recorder));
    builder.setup([&](const fw::App& app) -> Result<> {
        if (on_worker) {
            // The thread is detached and can outlast both the set-up callback and this function,
            // so it holds its own copies of app and body instead of references.
            std::thread([app, body] {
                body(app);
                (void)app.exit(0);
            }).detach();
        } else {
            // The exit follows the body on either path, so the body has made its requests before
            // the loop is told to end.
            body(app);
            (void)app.exit(0);
        }
        return {};
    });
    auto app = builder.build(main_only());
    EXPECT_TRUE(app);
    app->run({});
    return recorder->requests("main");
}

TEST(StatusScript, CarriesTheTextAsOneJsonStringAndTheFlag)
{
    // Text outside ASCII goes into the script unescaped, and the flag is a bare literal. The
    // leading check makes the script do nothing on a page that does not define the function.
    EXPECT_EQ(status_script("正在启动本机宿主…", false),
        "window.__ferlixSetStatus && window.__ferlixSetStatus(\"正在启动本机宿主…\", false)");
    // The expected value is a raw string, so its \n is a backslash and a letter: the real line
    // break of the input must arrive escaped. Quotes and backslashes are escaped too, while <, >
    // and & stay as they are.
    EXPECT_EQ(status_script("端口 1 已被占用\n\"quoted\" \\ <b>&", true),
        R"(window.__ferlixSetStatus && window.__ferlixSetStatus("端口 1 已被占用\n\"quoted\" \\ <b>&", true))");
    EXPECT_EQ(fallback_navigation_script("http://::1:41739/ferlix/today"),
        R"(window.location.replace("http://::1:41739/ferlix/today"))");
}

TEST(WindowOperations, SetStatusEvaluatesTheStatusScript)
{
    EXPECT_THAT(requests_of([](const fw::App& app) { set_status(app, "x", true); }),
        ElementsAre("eval " + status_script("x", true)));
}

TEST(WindowOperations, NavigateParsesAndShowsWithoutUnminimize)
{
    EXPECT_THAT(
        requests_of([](const fw::App& app) { navigate_main(app, "http://127.0.0.1:41739/ferlix/today", true); }),
        ElementsAre("navigate http://127.0.0.1:41739/ferlix/today", "show", "set_focus"));
    // The recorded address is the parsed form: scheme and host in lower case, and "/" for the
    // empty path. Without the show flag nothing follows the navigation.
    EXPECT_THAT(requests_of([](const fw::App& app) { navigate_main(app, "HTTP://LocalHost:41739", false); }),
        ElementsAre("navigate http://localhost:41739/"));
}

TEST(WindowOperations, NavigateHandsATextThatIsNoUrlToThePage)
{
    // An IPv6 host written without brackets does not parse.
    const std::string bad = "http://::1:41739/ferlix/today";
    // A failed parse changes only how the page is reached. The show flag still brings the window
    // up and focuses it.
    EXPECT_THAT(requests_of([&](const fw::App& app) { navigate_main(app, bad, true); }),
        ElementsAre("eval " + fallback_navigation_script(bad), "show", "set_focus"));
}

TEST(WindowOperations, ShowMainWindowRestoresShowsAndFocuses)
{
    EXPECT_THAT(
        requests_of([](const fw::App& app) { show_main_window(app); }), ElementsAre("unminimize", "show", "set_focus"));
}

TEST(WindowOperations, ShowSplashPageReloadsItOnlyOverAnotherPage)
{
    // At the start the window already has the splash page, so no request is made and its state is
    // not lost to a reload.
    EXPECT_THAT(requests_of([](const fw::App& app) { show_splash_page(app); }), IsEmpty());
    // The decision to reload depends on the navigation made just before, so that must be known to
    // the next call from either thread.
    for (const bool on_worker : { false, true }) {
        EXPECT_THAT(requests_of(
                        [](const fw::App& app) {
                            navigate_main(app, "http://127.0.0.1:1/ferlix/chat", false);
                            show_splash_page(app);
                            // Shows that a status set right after the reload is requested after
                            // it, not before.
                            set_status(app, "x", true);
                        },
                        on_worker),
            ElementsAre(
                "navigate http://127.0.0.1:1/ferlix/chat", "navigate index.html", "eval " + status_script("x", true)))
            << on_worker;
    }
}

TEST(WindowOperations, FromAWorkerTheRequestsKeepTheirOrder)
{
    // Requests are not merged: navigate_main and show_main_window each add their own "show" and
    // "set_focus", so the pair appears twice.
    EXPECT_THAT(requests_of(
                    [](const fw::App& app) {
                        set_status(app, "a", false);
                        navigate_main(app, "http://127.0.0.1:1/x", true);
                        show_main_window(app);
                    },
                    true),
        ElementsAre("eval " + status_script("a", false), "navigate http://127.0.0.1:1/x", "show", "set_focus",
            "unminimize", "show", "set_focus"));
}

TEST(WindowOperations, AfterTheLoopTheyReturnAtOnceAndDoNothing)
{
    auto recorder = std::make_shared<fw::HeadlessRecorder>();
    fw::Builder builder;
    builder.backend(std::make_unique<fw::HeadlessBackend>(recorder));
    builder.setup([](const fw::App& app) { return app.exit(0); });
    auto app = builder.build(main_only());
    ASSERT_TRUE(app);
    app->run({});
    // The loop is over, so nobody would answer a request. An operation that waited for an answer
    // would hang the test here.
    set_status(*app, "late", false);
    navigate_main(*app, "http://127.0.0.1:1/", true);
    show_main_window(*app);
    EXPECT_TRUE(recorder->requests("main").empty());
}

TEST(Entry, HiddenOnlyForTheExactArgument)
{
    struct Case {
        std::vector<std::string> args;
        bool hidden;
    };
    // The whole argument must match, at any position and any number of times. Other case, a
    // suffix, a trailing space, a single dash or an extra byte that is not valid UTF-8 all leave
    // the window visible.
    const Case cases[] = {
        { { "ferlix" }, false },
        { { "ferlix", "--hidden" }, true },
        { { "--hidden" }, true }, // the program path is walked too
        { { "ferlix", "--hidden", "x" }, true },
        { { "ferlix", "x", "--hidden" }, true },
        { { "ferlix", "--hidden", "--hidden" }, true },
        { { "ferlix", "--Hidden" }, false },
        { { "ferlix", "--hidden=1" }, false },
        { { "ferlix", "--hidden " }, false },
        { { "ferlix", "-hidden" }, false },
        { { "ferlix", "hidden" }, false },
        { { "ferlix", "--hidden\xff" }, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(start_hidden(c.args), c.hidden) << ::testing::PrintToString(c.args);
}

} // namespace
} // namespace ferlix::shell
