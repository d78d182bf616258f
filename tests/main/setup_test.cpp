/*
 * Runs shell::setup_app as the set-up hook of a headless app and checks what it leaves behind: the
 * tray, the items kept in AppState, the window requests, the log and the error it returns. The
 * hook given to build is called only once run starts the loop, so what set-up reads has to be in
 * place before run. The scenario then looks at the live app from a worker thread and copies
 * results into locals, which are checked after the loop has ended. Many of those locals start with
 * the wrong answer, so a scenario that never ran cannot pass.
 */
#include "shell_harness.h"

#include "main/app_state.h"
#include "main/setup.h"
#include "plugins/autostart/autostart.h"

#include <algorithm>
#include <csignal>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ferlix::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

Result<> setup_visible(const fw::App& app)
{
    // The first argument asks for a hidden start; with false, set-up itself does not ask for the
    // window to be hidden.
    return shell::setup_app(false, app);
}

TEST(Setup, BuildsTheTrayMenuOfNineEntriesAndKeepsThreeItems)
{
    ShellHarness h;
    h.build(setup_visible);
    std::shared_ptr<shell::AppState> state;
    bool quitting = true;
    h.run([&](const fw::App& app) {
        // Holding the shared pointer keeps AppState alive for the checks made after run has
        // returned.
        state = shell::app_state(app);
        quitting = state->quitting;
    });
    EXPECT_FALSE(quitting);

    ASSERT_TRUE(state);
    auto text = [](const std::shared_ptr<fw::MenuItem>& item) { return item->backend()->text(); };
    state->update_item.with([&](auto& item) {
        // A failed ASSERT inside a lambda leaves only that lambda, so the other two items are
        // still checked.
        ASSERT_TRUE(item);
        EXPECT_EQ(text(item), "已是最新版本");
        EXPECT_FALSE(item->backend()->is_enabled());
    });
    state->legacy_item.with([&](auto& item) {
        ASSERT_TRUE(item);
        // This item lives in AppState only: the next test lists the ids in the menu, and legacy is
        // not among them.
        EXPECT_EQ(text(item), "停用旧版后台服务（避免两个宿主）");
        EXPECT_FALSE(item->backend()->is_enabled());
    });
    state->autostart_item.with([&](auto& item) {
        ASSERT_TRUE(item);
        EXPECT_EQ(text(item), "开机自动启动（后台运行循环与公司）");
        EXPECT_FALSE(item->backend()->is_checked());
    });
    EXPECT_EQ(state->launch.port, 41739);
}

TEST(Setup, TrayShowsTheEntriesInOrderWithoutLegacy)
{
    ShellHarness h;
    h.build(setup_visible);
    std::optional<fw::HeadlessTrayState> tray;
    h.run([&](const fw::App&) { tray = h.recorder().tray(); });
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->desc.id, "tray");
    EXPECT_EQ(tray->desc.tooltip, "Ferlix");
    EXPECT_TRUE(tray->desc.menu_on_left_click);
    EXPECT_EQ(tray->desc.icon.width, 32U);
    EXPECT_THAT(
        tray->menu_ids, ElementsAre("open", "workbench", "company", "", "autostart", "update", "logs", "", "quit"));
    std::vector<std::string> texts;
    // The copied tray state holds plain pointers, so the menu items have to outlive the loop for
    // this read.
    for (auto* item : tray->desc.menu)
        texts.push_back(item->text());
    // Ids and texts are both compared in menu order, so they must line up: the fifth id,
    // autostart, belongs to the fifth text.
    EXPECT_THAT(texts,
        ElementsAre("打开Ferlix", "工作台", "公司", "", "开机自动启动（后台运行循环与公司）", "已是最新版本",
            "打开日志目录", "", "退出Ferlix（停止后台任务）"));
}

TEST(Setup, AutostartItemStartsCheckedWhenLaunchAtLoginIsOn)
{
    ShellHarness h;
    h.build(setup_visible);
    // Enable it the way a user did at an earlier launch.
    auto manager = h.app().state().try_get<plugins::AutostartManager>();
    ASSERT_TRUE(manager);
    // This must come between build and run. Set-up gives the item its first mark when the loop
    // starts, so enabling from the scenario would be too late.
    ASSERT_TRUE(manager->enable());
    bool checked = false;
    h.run([&](const fw::App& app) {
        shell::app_state(app)->autostart_item.with([&](auto& item) { checked = item->backend()->is_checked(); });
    });
    EXPECT_TRUE(checked);
}

TEST(Setup, HiddenStartHidesTheWindowBeforeSetupReturns)
{
    ShellHarness h;
    std::vector<std::string> at_return;
    h.build([&](const fw::App& app) {
        auto result = shell::setup_app(true, app);
        // Copied inside the hook, so a hide that was merely posted to the loop for later would not
        // be in the list.
        at_return = h.recorder().requests("main");
        return result;
    });
    // The scenario has nothing to do, but without a run the hook would not be called.
    h.run([](const fw::App&) {});
    ASSERT_FALSE(at_return.empty());
    EXPECT_EQ(at_return.front(), "hide");
}

TEST(Setup, CloseRequestHidesTheWindowAndKeepsTheShell)
{
    // A port of its own (a busy one fails the boot, which shows the window),
    // and a Host that never signs in keeps the boot from showing it.
    ShellHarness h({ .launch_json = R"({"host": "127.0.0.1", "port": )" + std::to_string(free_port()) + "}" });
    auto runtime = make_fixture_runtime(h.dir().path(), "host-no-url.sh");
    // Both variables must be set before the boot looks for a runtime, and last as long as these
    // objects, so they are locals that outlive run.
    ScopedEnv runtime_env("FERLIX_RUNTIME", runtime.dir.string());
    ScopedEnv node_env("FERLIX_NODE", runtime.node.string());
    h.build(setup_visible);
    bool closed = true;
    h.run([&](const fw::App& app) {
        (void)app.run_on_main_and_wait([&] { closed = h.recorder().simulate_close_request("main"); });
    });
    EXPECT_FALSE(closed);
    EXPECT_FALSE(h.recorder().visible("main"));
}

// The Host that the boot started and recorded, once it has.
std::uint32_t recorded_host(const fw::App& app)
{
    std::uint32_t pid = 0;
    EXPECT_TRUE(eventually([&] {
        shell::app_state(app)->child.with([&](auto& child) { pid = child ? child->id() : 0; });
        return pid != 0;
    }));
    // After a timeout this is 0. The wait is an EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    return pid;
}

TEST(Setup, CloseRequestWithNoTrayOnScreenQuitsTheTraysWay)
{
    ShellHarness h;
    auto runtime = make_fixture_runtime(h.dir().path(), "host-no-url.sh");
    ScopedEnv runtime_env("FERLIX_RUNTIME", runtime.dir.string());
    ScopedEnv node_env("FERLIX_NODE", runtime.node.string());
    // Set before build, so that there is no notification area at any point of this test.
    h.recorder().set_notification_area(false);
    h.build(setup_visible);
    std::uint32_t host = 0;
    bool closed = true;
    h.run([&](const fw::App& app) {
        host = recorded_host(app);
        ASSERT_NE(host, 0U);
        (void)app.run_on_main_and_wait([&] {
            // A second click before the exit takes effect changes nothing.
            closed = h.recorder().simulate_close_request("main");
            // A true from the first click is kept and the second is then not sent, so closed ends
            // false only if both were refused.
            closed = closed || h.recorder().simulate_close_request("main");
        });
        // The loop ends by itself, before the harness asks it to.
        EXPECT_TRUE(eventually([&] { return !app.post([] {}); }));
    });
    EXPECT_FALSE(closed) << "the window was destroyed rather than the shell ended";
    // Signal 0 delivers nothing and only asks whether the pid exists. A zombie still exists, so
    // the Host must have been collected as well as ended.
    EXPECT_NE(kill(static_cast<pid_t>(host), 0), 0) << "the Host is still running";
    EXPECT_FALSE(std::filesystem::exists(h.qel_home() / "ferlix-app/host.pid"));
    const auto log = h.desktop_log();
    // Two clicks but one line: the second finds the quit already under way.
    EXPECT_EQ(std::count(log.begin(), log.end(), "no notification area: closing the window quits"), 1)
        << ::testing::PrintToString(log);
}

TEST(Setup, ATrayThatAppearedAfterSetUpTakesTheCloseBackToHiding)
{
    ShellHarness h;
    auto runtime = make_fixture_runtime(h.dir().path(), "host-no-url.sh");
    ScopedEnv runtime_env("FERLIX_RUNTIME", runtime.dir.string());
    ScopedEnv node_env("FERLIX_NODE", runtime.node.string());
    // The answer is no during set-up and yes by the time of the click, so the test passes only if
    // the close looks again instead of keeping the earlier answer.
    h.recorder().set_notification_area(false);
    h.build(setup_visible);
    bool closed = true;
    bool quitting = true;
    std::vector<std::string> from_close;
    h.run([&](const fw::App& app) {
        // A panel that starts after the shell.
        h.recorder().set_notification_area(true);
        (void)app.run_on_main_and_wait([&] {
            // The boot's own requests also run on the main thread, so none
            // comes between these two looks.
            const auto before = h.recorder().requests("main").size();
            closed = h.recorder().simulate_close_request("main");
            const auto after = h.recorder().requests("main");
            // Keeps only what the click added: with 3 requests before and 4 after, it copies the
            // one at index 3.
            from_close.assign(after.begin() + static_cast<std::ptrdiff_t>(before), after.end());
        });
        quitting = shell::app_state(app)->quitting;
    });
    EXPECT_FALSE(closed);
    EXPECT_FALSE(quitting);
    EXPECT_THAT(from_close, ElementsAre("hide"));
    EXPECT_THAT(h.desktop_log(), ::testing::Not(::testing::Contains(HasSubstr("no notification area"))));
}

TEST(Setup, NoDefaultIconFailsWithNoAppIcon)
{
    ShellHarness h({ .with_icon = false });
    Result<> result;
    h.build([&](const fw::App& app) {
        result = shell::setup_app(false, app);
        (void)app.exit(0);
        // The hook reports success and keeps the real error in result, so the run takes its normal
        // course and the error can be read afterwards.
        return Result<> {};
    });
    h.run([](const fw::App&) {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "no app icon");
}

TEST(Setup, ABrokenLaunchFileFailsBeforeAnythingIsRegistered)
{
    // The file is valid JSON with a host but no port, and the error has to name the missing key.
    ShellHarness h({ .launch_json = "{\"host\": \"127.0.0.1\"}" });
    Result<> result;
    bool registered = true;
    h.build([&](const fw::App& app) {
        result = shell::setup_app(false, app);
        // try_get gives null when nothing of that type is registered, so this is looked up right
        // after set-up failed.
        registered = app.state().try_get<shell::AppState>() != nullptr;
        (void)app.exit(0);
        return Result<> {};
    });
    h.run([](const fw::App&) {});
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().message(), HasSubstr("port"));
    EXPECT_FALSE(registered);
    EXPECT_FALSE(h.recorder().tray());
}

TEST(Setup, LaunchFileUnderResourcesWins)
{
    ShellHarness h({ .launch_json = R"({"host": "localhost", "port": 1})" });
    // Two files compete: the harness writes port 1 into the resource directory, this one puts port
    // 2 one level deeper. Reading 2 shows that the deeper file is preferred.
    h.dir().write("resources-root/resources/launch.json", R"({"host": "127.0.0.1", "port": 2})");
    h.build(setup_visible);
    std::uint16_t port = 0;
    h.run([&](const fw::App& app) { port = shell::app_state(app)->launch.port; });
    EXPECT_EQ(port, 2);
}

} // namespace
} // namespace ferlix::test
