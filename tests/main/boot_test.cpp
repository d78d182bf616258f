/*
 * Takes the shell through boot and shutdown in a `ShellHarness`, with shell scripts as the Host
 * and as the component seed. `BootFixture` picks a free port, puts it in the launch settings,
 * points the environment at a prepared runtime and builds the app with `setup_app`. A test gives
 * `run` a body that polls until the boot has reached the wanted point. Most of what the app
 * recorded (statuses, navigations, desktop log, files) is checked after `run` has returned.
 */
#include "shell_harness.h"

#include "host/pid_file.h"
#include "main/app_state.h"
#include "main/boot.h"
#include "main/main_window.h"
#include "main/setup.h"
#include "main/shutdown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ferlix::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr std::string_view PREPARING = "正在准备Ferlix…";
constexpr std::string_view READING = "正在读取数据目录…如果 macOS 询问是否允许Ferlix访问外接磁盘或文件，请点「允许」。";
constexpr std::string_view INSTALLING = "正在安装Ferlix组件（离线，首次约半分钟）…";
constexpr std::string_view STARTING = "正在启动本机宿主…";

std::string launch_json(std::uint16_t port)
{
    return R"({"host": "127.0.0.1", "port": )" + std::to_string(port) + R"(, "seedRecipe": "lite"})";
}

// The shell on a runtime whose Host is `host_script`, run from set-up.
struct BootFixture {
    // Declared before `h`, whose launch settings are built from it.
    std::uint16_t port = free_port();
    ShellHarness h { ShellHarness::Options { .launch_json = launch_json(port) } };
    std::optional<ScopedEnv> runtime_env;
    std::optional<ScopedEnv> node_env;

    explicit BootFixture(std::string_view host_script, std::string_view seed_script = "seed-report.sh")
    {
        auto runtime = make_fixture_runtime(h.dir().path(), host_script, seed_script);
        // The paths exist only once `h` has its directory, which is why the variables are optional
        // members filled in here. They must be set before `build`, so that the boot finds this
        // runtime.
        runtime_env.emplace("FERLIX_RUNTIME", runtime.dir.string());
        node_env.emplace("FERLIX_NODE", runtime.node.string());
        h.build([](const fw::App& app) { return shell::setup_app(false, app); });
    }

    bool log_has(std::string_view line) const
    {
        // Kept in a local because `std::ranges::find` on a temporary vector returns no usable
        // iterator. The comparison is for a whole line, not a part of one.
        auto lines = h.desktop_log();
        return std::ranges::find(lines, line) != lines.end();
    }

    // The boot error's last steps have been carried out: `message` as an
    // error status, then the window restored, shown and focused.
    bool error_shown(std::string_view message) const
    {
        static const std::vector<std::string> shown { "unminimize", "show", "set_focus" };
        const auto requests = h.recorder().requests("main");
        // The search starts at the error status, so a `show` requested earlier in the boot does
        // not count, and the three requests must follow one another with nothing in between.
        // Without such a status the answer is false and the caller polls on.
        const auto status = std::ranges::find(requests, "eval " + shell::status_script(message, true));
        return status != requests.end()
            && !std::ranges::search(status, requests.end(), shown.begin(), shown.end()).empty();
    }
};

TEST(Boot, ColdStartRoad)
{
    BootFixture f("host-echo.sh");
    const auto chat = "http://127.0.0.1:" + std::to_string(f.port) + "/ferlix/chat";
    // A failed ASSERT leaves only this lambda, not the test, and the code after `run` still
    // executes. That is why the size is checked again before the list is indexed.
    f.h.run([&](const fw::App&) { ASSERT_TRUE(eventually([&] { return f.h.navigations().size() >= 2; })); });

    EXPECT_THAT(f.h.statuses(),
        ElementsAre(std::string(PREPARING), std::string(READING), std::string(INSTALLING), std::string(STARTING)));
    const auto navigations = f.h.navigations();
    ASSERT_GE(navigations.size(), 2U);
    EXPECT_EQ(navigations[0], "http://127.0.0.1:" + std::to_string(f.port) + "/?token=tok-123_ABC");
    EXPECT_EQ(navigations[1], chat);

    const auto log = f.h.desktop_log();
    ASSERT_FALSE(log.empty());
    EXPECT_THAT(log[0], StartsWith("runtime "));
    EXPECT_THAT(log, Contains("host ready"));
    EXPECT_TRUE(std::filesystem::is_directory(f.h.qel_home() / "ferlix-app/0.3.0/plugins"));
    // The exit hook stopped the Host and removed its pid file.
    EXPECT_FALSE(std::filesystem::exists(f.h.qel_home() / "ferlix-app/host.pid"));
}

TEST(Boot, HostThatExitsAtOnceFailsWithoutWaiting)
{
    BootFixture f("host-exits-at-once.sh");
    f.h.clock().set_speed(0); // a real 120 s wait would never end here
    const auto expected = "宿主 120 秒内没有就绪。日志：" + (f.h.logs() / "ferlix-web.err.log").string();
    f.h.run([&](const fw::App&) { ASSERT_TRUE(eventually([&] { return f.error_shown(expected); })); });
    // The leading `!` marks a status sent as an error. Its text names 120 seconds although the
    // clock stood still and the end of the Host ended the wait.
    EXPECT_EQ(f.h.statuses().back(), "!" + expected);
    EXPECT_THAT(f.h.desktop_log(), Contains("boot error: " + expected));
    // The window still shows the splash page: nothing is reloaded.
    EXPECT_THAT(f.h.navigations(), IsEmpty());
}

TEST(Boot, BusyPortFailsBeforeInstallingAnything)
{
    BootFixture f("host-echo.sh");
    // Holds the fixture's port from before `run` until `close` below. Nothing needs to accept on
    // it: a listening socket alone makes the port busy, for a bind as well as for a connection.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(f.port);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    // The message's two lines are two lines of the log.
    const auto first_line
        = "boot error: 端口 " + std::to_string(f.port) + " 已被其他程序占用，Ferlix不会接管不是自己启动的服务。";
    f.h.run([&](const fw::App&) {
        ASSERT_TRUE(eventually([&] { return f.error_shown(shell::port_busy_message(f.port)); }));
    });
    // The prefix `boot error: ` stands on the first line only; the second is logged bare.
    EXPECT_TRUE(f.log_has(first_line));
    EXPECT_TRUE(f.log_has("请关闭占用该端口的程序后，从托盘菜单退出并重新打开Ferlix。"));
    close(fd);
    EXPECT_EQ(shell::port_busy_message(f.port),
        "端口 " + std::to_string(f.port) + " 已被其他程序占用，Ferlix不会接管不是自己启动的服务。\n"
            + "请关闭占用该端口的程序后，从托盘菜单退出并重新打开Ferlix。");
    // The port is checked before components are installed, so a boot refused here leaves no app
    // directory behind.
    EXPECT_FALSE(std::filesystem::exists(f.h.qel_home() / "ferlix-app"));
}

TEST(Boot, MissingRuntimeAndNode)
{
    {
        ShellHarness h;
        h.build([](const fw::App& app) { return shell::setup_app(false, app); });
        // Waiting for one line is enough. `ElementsAre` then demands that the error is the sole
        // line, so nothing may be logged before the runtime check has passed.
        h.run([&](const fw::App&) { ASSERT_TRUE(eventually([&] { return h.desktop_log().size() >= 1; })); });
        EXPECT_THAT(h.desktop_log(),
            ElementsAre("boot error: 安装包里缺少Ferlix运行时（resources/runtime）。请重新安装Ferlix。"));
    }
    {
        ShellHarness h;
        auto runtime = make_fixture_runtime(h.dir().path(), "host-echo.sh");
        ScopedEnv env("FERLIX_RUNTIME", runtime.dir.string());
        ScopedEnv node("FERLIX_NODE", (h.dir() / "no-such-node").string());
        h.build([](const fw::App& app) { return shell::setup_app(false, app); });
        h.run([&](const fw::App&) { ASSERT_TRUE(eventually([&] { return h.desktop_log().size() >= 1; })); });
        EXPECT_THAT(
            h.desktop_log(), ElementsAre("boot error: 安装包里缺少 Node（resources/node）。请重新安装Ferlix。"));
    }
}

TEST(Boot, FailedLocalSeedIsShownAndTheHostStillStarts)
{
    BootFixture f("host-echo.sh", "seed-exit3.sh");
    f.h.run([&](const fw::App&) {
        ASSERT_TRUE(eventually([&] { return f.log_has("host ready"); }))
            << ::testing::PrintToString(f.h.statuses()) << ::testing::PrintToString(f.h.desktop_log());
    });
    const auto statuses = f.h.statuses();
    ASSERT_GE(statuses.size(), 5U);
    // Indexes 0 to 2 are the statuses of a cold start up to the installation. The failure takes
    // index 3 and STARTING follows at 4, so a failed local seed does not end the boot.
    EXPECT_THAT(statuses[3], StartsWith("Ferlix组件安装未完成（"));
    EXPECT_THAT(statuses[3], HasSubstr("local"));
    EXPECT_EQ(statuses[4], STARTING);
    const auto log = f.h.desktop_log();
    EXPECT_TRUE(std::ranges::any_of(log, [](const std::string& l) { return l.starts_with("seed local: "); }));
}

TEST(Boot, QuitDuringTheBootLeavesNoHostRunning)
{
    BootFixture f("host-echo.sh", "seed-gate.sh");
    // The gate works through two files: `gate.waiting` appears once the seed is held, and writing
    // `gate` lets it go on.
    const auto gate = f.h.dir() / "gate";
    ScopedEnv gate_env("FERLIX_TEST_GATE", gate.string());
    f.h.run([&](const fw::App& app) {
        // The boot is held in its local seed, before the Host start.
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(gate.string() + ".waiting"); }));
        (void)app.run_on_main_and_wait([app] { shell::shutdown_host(app); });
        // Opened only after `shutdown_host` has finished on the main thread, so the boot reaches
        // its start step with the shutdown already done. Opened earlier, the Host could start
        // first and the case under test would not occur.
        f.h.dir().write("gate", "");
        // Its last status, sent just before it would start the Host.
        ASSERT_TRUE(eventually([&] {
            auto s = f.h.statuses();
            return !s.empty() && s.back() == STARTING;
        }));
    });
    EXPECT_FALSE(std::filesystem::exists(f.h.qel_home() / "ferlix-app/host.pid"));
    // A started Host would have had its error log opened.
    EXPECT_FALSE(std::filesystem::exists(f.h.logs() / "ferlix-web.err.log"));
}

TEST(Shutdown, StopsTheHostOnceAndIsHarmlessWithoutState)
{
    {
        ShellHarness h;
        h.build([](const fw::App&) { return Result<> {}; });
        h.run([](const fw::App& app) { shell::shutdown_host(app); }); // no state: nothing happens
    }
    BootFixture f("host-echo.sh");
    std::uint32_t pid = 0;
    f.h.run([&](const fw::App& app) {
        ASSERT_TRUE(eventually([&] { return f.log_has("host ready"); }));
        auto state = shell::app_state(app);
        state->child.with([&](auto& child) { pid = child ? child->id() : 0; });
        // Zero stands for no child and must be ruled out: `kill(0, 0)` addresses the caller's own
        // process group and would succeed.
        ASSERT_NE(pid, 0U);
        shell::shutdown_host(app);
        EXPECT_TRUE(state->quitting);
        state->child.with([](auto& child) { EXPECT_FALSE(child); });
        shell::shutdown_host(app); // finds nothing more
    });
    // Signal 0 delivers nothing and just checks that the process exists. A child that has ended
    // but has not been reaped still exists, so the shutdown must also have waited for it.
    EXPECT_NE(kill(static_cast<pid_t>(pid), 0), 0) << "the Host is still running";
    EXPECT_FALSE(std::filesystem::exists(f.h.qel_home() / "ferlix-app/host.pid"));
}

} // namespace
} // namespace ferlix::test
