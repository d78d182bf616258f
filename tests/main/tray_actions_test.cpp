/*
 * Clicks tray entries by id on the headless backend and checks their effect on the window, the
 * menu items, the log and the loop. TrayShell prepares the runtime and builds the app; its click
 * method then runs the loop, notes the window requests made so far, sends the clicks and calls an
 * optional follow-up. requests_from_clicks leaves out what was noted, so it has meaning only after
 * click. The test that needs the exit code calls the harness's run directly.
 */
#include "shell_harness.h"

#include "main/app_state.h"
#include "main/setup.h"
#include "main/tray_actions.h"
#include "plugins/autostart/autostart.h"

#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ferlix::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A port of its own: a busy one (another program's Host on the default
// port) would fail the boot, which then shows the window.
std::string launch_json(std::string_view host = "127.0.0.1", std::uint16_t port = free_port())
{
    // For example, localhost and 8080 give {"host": "localhost", "port": 8080}. The host is pasted
    // in unescaped, so it must not contain quotes or backslashes. The default port is looked up
    // anew at each call.
    return R"({"host": ")" + std::string(host) + R"(", "port": )" + std::to_string(port) + "}";
}

// Runs set-up, then clicks `ids` in the tray on the main thread. The Host
// never signs in, so the boot waits quietly and shows nothing meanwhile.
struct TrayShell {
    ShellHarness h;
    // ScopedEnv can be neither copied nor moved, and its value is known only once the runtime has
    // been made inside h's directory, so the constructor fills these in place.
    std::optional<ScopedEnv> runtime_env;
    std::optional<ScopedEnv> node_env;
    std::vector<std::string> before_clicks;

    explicit TrayShell(ShellHarness::Options options = { .launch_json = launch_json() })
        : h(std::move(options))
    {
        auto runtime = make_fixture_runtime(h.dir().path(), "host-no-url.sh");
        runtime_env.emplace("FERLIX_RUNTIME", runtime.dir.string());
        node_env.emplace("FERLIX_NODE", runtime.node.string());
        h.build([](const fw::App& app) { return shell::setup_app(false, app); });
    }

    void click(const std::vector<std::string>& ids, const std::function<void(const fw::App&)>& after = {})
    {
        h.run([&](const fw::App& app) {
            (void)app.run_on_main_and_wait([&] {
                // Taken in the same main-thread task as the clicks, so no request of the boot can
                // slip in between the two.
                before_clicks = h.recorder().requests("main");
                for (const auto& id : ids)
                    h.recorder().simulate_menu_click(id);
            });
            // Calling an empty std::function would throw. The follow-up runs on the worker while
            // the loop is still alive, so it may wait or send work to the main thread; the loop
            // ends after it returns.
            if (after)
                after(app);
        });
    }

    // The window requests the clicks made.
    std::vector<std::string> requests_from_clicks() const
    {
        // With 2 requests noted and 5 now, indexes 2 to 4 are looked at and the status scripts
        // among them dropped. Other requests stay, in order.
        auto all = h.recorder().requests("main");
        std::vector<std::string> out;
        // The boot's status scripts interleave with the clicks' requests.
        for (auto i = before_clicks.size(); i < all.size(); ++i)
            if (!all[i].starts_with("eval window.__ferlixSetStatus"))
                out.push_back(all[i]);
        return out;
    }
};

TEST(TrayActions, PagesOfTheHostAreLoadedAndShown)
{
    // Chosen up front because the launch file and the expected addresses must name the same port.
    const auto port = free_port();
    TrayShell t({ .launch_json = launch_json("localhost", port) });
    t.click({ "workbench", "company" });
    const auto base = "navigate http://localhost:" + std::to_string(port);
    // The pages are loaded although the Host never signs in. Unlike open, these entries ask for no
    // unminimize.
    EXPECT_THAT(t.requests_from_clicks(),
        ElementsAre(base + "/ferlix/today", "show", "set_focus", base + "/ferlix/company", "show", "set_focus"));
}

TEST(TrayActions, OpenShowsTheWindow)
{
    TrayShell t;
    t.click({ "open" });
    const auto requests = t.requests_from_clicks();
    EXPECT_THAT(requests, ElementsAre("unminimize", "show", "set_focus"));
}

TEST(TrayActions, IdsAreComparedWholeAndCaseSensitively)
{
    TrayShell t;
    // Each id is a near miss, by case, an added character or being empty, so trimming, folding
    // case or matching a prefix would let one through.
    t.click({ "Open", "open ", "workbench2", "", "QUIT", "quit\n" });
    EXPECT_THAT(t.requests_from_clicks(), IsEmpty());
}

TEST(TrayActions, AutostartTogglesAndTheMarkShowsTheStateFoundAfterwards)
{
    TrayShell t;
    std::vector<bool> marks;
    std::vector<bool> enabled;
    // No ids are passed here: the follow-up clicks one at a time, so that the state can be read
    // after each toggle.
    t.click({}, [&](const fw::App& app) {
        auto manager = app.state().try_get<plugins::AutostartManager>();
        auto state = shell::app_state(app);
        for (int i = 0; i < 2; ++i) {
            (void)app.run_on_main_and_wait([&] { t.h.recorder().simulate_menu_click("autostart"); });
            state->autostart_item.with([&](auto& item) { marks.push_back(item->backend()->is_checked()); });
            // A query that fails counts as off. The two rounds give true, then false.
            enabled.push_back(manager->is_enabled().value_or(false));
        }
    });
    EXPECT_THAT(enabled, ElementsAre(true, false));
    EXPECT_THAT(marks, ElementsAre(true, false));
    EXPECT_THAT(t.h.desktop_log(), testing::Not(testing::Contains(testing::StartsWith("autostart: "))));
}

TEST(TrayActions, AFailedToggleIsLoggedAndTheMarkShowsTheState)
{
    TrayShell t;
    // The autostart directory cannot be made: a file stands in its place.
    t.h.dir().write("config/autostart", "not a directory");
    // Starts true, so the false below has to come from the item. Enabling fails, and the mark
    // follows the state found and not the click.
    bool mark = true;
    t.click({ "autostart" }, [&](const fw::App& app) {
        shell::app_state(app)->autostart_item.with([&](auto& item) { mark = item->backend()->is_checked(); });
    });
    EXPECT_FALSE(mark);
    const auto log = t.h.desktop_log();
    EXPECT_EQ(std::ranges::count_if(log, [](const std::string& l) { return l.starts_with("autostart: "); }), 1)
        << testing::PrintToString(log);
}

TEST(TrayActions, LegacyIsDisabledAndRetitledOnce)
{
    TrayShell t;
    std::string text;
    bool item_enabled = true;
    // The id is sent straight to the handler, so it needs no entry in the menu. The item is
    // disabled from set-up on, which leaves the new text as the proof that the click was handled.
    t.click({ "legacy", "legacy" }, [&](const fw::App& app) {
        shell::app_state(app)->legacy_item.with([&](auto& item) {
            text = item->backend()->text();
            item_enabled = item->backend()->is_enabled();
        });
    });
    EXPECT_EQ(text, "旧版后台服务已停用");
    EXPECT_FALSE(item_enabled);
}

TEST(TrayActions, UpdateWithoutAPendingRecordDoesNothing)
{
    TrayShell t;
    // Something that must not happen cannot be waited for, so the pause gives an install started
    // by mistake time to write its log line.
    t.click(
        { "update", "update" }, [](const fw::App&) { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
    for (const auto& line : t.h.desktop_log())
        EXPECT_FALSE(line.starts_with("update install: ")) << line;
}

TEST(TrayActions, LogsCreatesTheDirectoryAndOpensIt)
{
    TrayShell t;
    // A stand-in explorer that records what it was asked to open.
    const auto bin = t.h.dir() / "bin";
    const auto opened = t.h.dir() / "opened.txt";
    // It writes aside and renames, so the file never exists half written.
    t.h.dir().write("bin/xdg-open",
        "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + opened.string() + ".part' && mv '" + opened.string() + ".part' '"
            + opened.string() + "'\n");
    // Without the execute permission the search through PATH would pass over the script.
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    // The directory goes in front so that this xdg-open is found first; the old PATH stays behind
    // it because the script calls mv.
    ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
    // Removed beforehand, so a directory found at the end was made during the run.
    std::filesystem::remove_all(t.h.logs());
    t.click(
        { "logs" }, [&](const fw::App&) { ASSERT_TRUE(eventually([&] { return std::filesystem::exists(opened); })); });
    EXPECT_TRUE(std::filesystem::is_directory(t.h.logs()));
    // The script prints one line for each argument, so this also shows that the path was the only
    // one.
    EXPECT_EQ(read_file(opened), t.h.logs().string() + "\n");
}

TEST(TrayActions, QuitEndsTheLoopWithCodeZero)
{
    TrayShell t;
    // The click goes through run itself because click drops the exit code.
    const int code = t.h.run([&](const fw::App& app) {
        (void)app.run_on_main_and_wait([&] { t.h.recorder().simulate_menu_click("quit"); });
        // The loop ends by itself, so posting soon fails.
        EXPECT_TRUE(eventually([&] { return !app.post([] {}); }));
    });
    EXPECT_EQ(code, 0);
}

} // namespace
} // namespace ferlix::test
