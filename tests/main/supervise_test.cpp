#include "shell_harness.h"

#include "host/pid_file.h"
#include "host/spawn_host.h"
#include "main/app_state.h"
#include "main/main_window.h"
#include "main/setup.h"
#include "main/shutdown.h"
#include "main/supervise.h"

#include <csignal>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace ferlix::test {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;

TEST(RecentExits, CountsExitsWithinTheWindow)
{
    using TP = Clock::TimePoint;
    struct Case {
        std::vector<int> exits_at_s; // seconds on the clock
        int expected_last; // earlier exits counted at the last one
    };
    const Case cases[] = {
        { { 0 }, 0 }, { { 0, 10, 20, 30 }, 3 }, { { 0, 599 }, 1 },
        { { 0, 600 }, 0 }, // exactly the window: no longer counts
        { { 0, 600, 1200, 1800 }, 0 }, // exits 600 s apart never add up
        { { 0, 100, 200, 300, 650 }, 3 }, // the first lies 650 s back
        { { 500, 0 }, 1 }, // a later instant stays in the list
    };
    for (const auto& c : cases) {
        shell::RecentExits exits;
        int last = -1;
        for (int s : c.exits_at_s)
            last = exits.record(TP {} + std::chrono::seconds(s) + 1h);
        EXPECT_EQ(last, c.expected_last) << ::testing::PrintToString(c.exits_at_s);
    }
}

TEST(RecentExits, BackoffIsCappedAtTheLastEntry)
{
    EXPECT_EQ(shell::restart_backoff(0), 1s);
    EXPECT_EQ(shell::restart_backoff(1), 5s);
    EXPECT_EQ(shell::restart_backoff(2), 30s);
    EXPECT_EQ(shell::restart_backoff(3), 30s);
}

TEST(Supervise, GiveUpMessage)
{
    EXPECT_EQ(shell::give_up_message("/l/ferlix-web.err.log"),
        "宿主在 10 分钟内意外退出了 5 次，已停止自动重启。日志：/l/ferlix-web.err.log");
}

// A Host started the way the boot starts it, then watched by `supervise`
// called directly, so the fake clock serves the supervisor alone.
struct SupervisedShell {
    std::uint16_t port = free_port();
    ShellHarness h;
    host::RuntimePaths paths;

    explicit SupervisedShell(std::string_view host_script)
    {
        auto runtime = make_fixture_runtime(h.dir().path(), host_script);
        // A private copy of the interpreter, so a test can take it away.
        std::filesystem::copy_file(runtime.node, node());
        paths = host::RuntimePaths {
            .node = node(),
            .qel_bin = runtime.dir / "qel/lib/bin.js",
            .qel_dir = runtime.dir / "qel",
            .bin_dir = runtime.dir / "bin",
            .components_dir = runtime.dir / "ferlix",
            .runtime_json = "",
        };
        h.build([this](const fw::App& app) -> Result<> {
            auto launch = shell::default_launch_config();
            launch.port = port;
            app.state().manage(std::make_shared<shell::AppState>(launch));
            return {};
        });
    }

    std::filesystem::path node() const { return h.dir() / "node"; }

    // Starts the first Host and supervises it on the calling thread until
    // the supervisor ends or `until` holds (then the shell quits).
    void supervise(const fw::App& app)
    {
        auto state = shell::app_state(app);
        auto spawned = host::spawn_host(app.dirs(), paths, "127.0.0.1", port);
        ASSERT_TRUE(spawned) << spawned.error().message();
        host::write_pid_file(spawned->child.id(), port);
        state->child.store(std::move(spawned->child));
        shell::supervise(app, host::clone_runtime_paths(paths), shell::clone_launch_config(state->launch));
    }

    std::vector<Clock::Duration> backoffs() const
    {
        std::vector<Clock::Duration> out;
        for (auto d : const_cast<ShellHarness&>(h).clock().sleeps())
            if (d == 1s || d == 5s || d == 30s)
                out.push_back(d);
        return out;
    }

    long count(std::string_view line) const { return std::ranges::count(h.desktop_log(), std::string(line)); }
};

TEST(Supervise, RestartsWithBackoffAndGivesUpAtTheFifthExit)
{
    SupervisedShell s("host-url-then-exit.sh");
    s.h.run([&](const fw::App& app) { s.supervise(app); });

    EXPECT_THAT(s.backoffs(), ElementsAre(1s, 5s, 30s, 30s));
    EXPECT_EQ(s.count("host exited unexpectedly (exit code: 1)"), 5);
    EXPECT_EQ(s.count("host restarted"), 4);
    const auto message = shell::give_up_message((s.h.logs() / "ferlix-web.err.log").string());
    EXPECT_EQ(s.h.desktop_log().back(), "boot error: " + message);
    EXPECT_THAT(s.h.statuses(), Contains("宿主意外退出，正在重启…"));
    // After a restart the pages are loaded without showing the window.
    const auto today = "http://127.0.0.1:" + std::to_string(s.port) + "/ferlix/today";
    EXPECT_THAT(s.h.navigations(), Contains(today));
    const auto requests = s.h.recorder().requests("main");
    const auto first_show = std::ranges::find(requests, "show");
    EXPECT_EQ(std::count(first_show, requests.end(), "show"), 1) << "only the give-up shows the window";
    // The Host's page has no status hook: the splash page comes back first.
    ASSERT_GE(requests.size(), 5U);
    EXPECT_THAT(std::vector(requests.end() - 5, requests.end()),
        ElementsAre(
            "navigate index.html", "eval " + shell::status_script(message, true), "unminimize", "show", "set_focus"));
    EXPECT_FALSE(std::filesystem::exists(s.h.qel_home() / "ferlix-app/host.pid"));
}

TEST(Supervise, ExitsFarApartNeverGiveUp)
{
    SupervisedShell s("host-url-then-exit.sh");
    int pauses = 0;
    s.h.run([&](const fw::App& app) {
        s.h.clock().on_sleep([&](Clock::Duration d) {
            if (d != 1s && d != 5s && d != 30s)
                return;
            // Each pause before a restart lasts a whole window, so the next
            // exit comes RESTART_WINDOW after this one.
            s.h.clock().advance(shell::RESTART_WINDOW);
            if (++pauses == 7)
                shell::app_state(app)->quitting = true;
        });
        s.supervise(app);
    });
    EXPECT_EQ(pauses, 7);
    EXPECT_THAT(s.backoffs(), Each(1s));
    EXPECT_TRUE(std::ranges::none_of(s.h.desktop_log(), [](auto& l) { return l.starts_with("boot error: "); }));
}

TEST(Supervise, QuitDuringTheBackoffStartsNoHost)
{
    SupervisedShell s("host-url-then-exit.sh");
    s.h.run([&](const fw::App& app) {
        s.h.clock().on_sleep([app](Clock::Duration d) {
            if (d == 1s)
                shell::app_state(app)->quitting = true;
        });
        s.supervise(app);
    });
    EXPECT_EQ(s.count("host exited unexpectedly (exit code: 1)"), 1);
    EXPECT_EQ(s.count("host restarted"), 0);
}

TEST(Supervise, RestartFailureStopsFurtherRestarts)
{
    SupervisedShell s("host-url-then-exit.sh");
    s.h.run([&](const fw::App& app) {
        s.h.clock().on_sleep([&](Clock::Duration d) {
            if (d == 1s) // Node is removed from the installation during the pause
                std::filesystem::remove(s.node());
        });
        std::thread quitter([&] {
            ASSERT_TRUE(eventually([&] {
                return std::ranges::any_of(
                    s.h.desktop_log(), [](const std::string& l) { return l.starts_with("restart failed: "); });
            }));
            // Many polls later the slot is still empty and nothing restarted.
            const auto polls = s.h.clock().sleeps().size();
            ASSERT_TRUE(eventually([&] { return s.h.clock().sleeps().size() > polls + 20; }));
            shell::app_state(app)->child.with([](auto& child) { EXPECT_FALSE(child); });
            shell::app_state(app)->quitting = true;
        });
        s.supervise(app);
        quitter.join();
    });
    EXPECT_EQ(s.count("host exited unexpectedly (exit code: 1)"), 1);
    EXPECT_EQ(s.count("host restarted"), 0);
}

// The workers of a host-tree.sh Host, by the pids it recorded in `dir`.
struct HostTree {
    std::uint32_t host = 0;
    std::uint32_t child = 0;
    std::uint32_t grandchild = 0;
};

std::uint32_t read_pid(const std::filesystem::path& file)
{
    std::uint32_t pid = 0;
    std::istringstream(read_file(file)) >> pid;
    return pid;
}

// The tree of the Host in the `child` slot, once that Host has recorded it.
HostTree wait_for_tree(shell::AppState& state, const std::filesystem::path& dir, std::uint32_t not_this = 0)
{
    HostTree tree;
    EXPECT_TRUE(eventually([&] {
        state.child.with([&](auto& child) { tree.host = child ? child->id() : 0; });
        if (tree.host == 0 || tree.host == not_this)
            return false;
        const auto base = dir / std::to_string(tree.host);
        tree.child = read_pid(base.string() + ".child");
        tree.grandchild = read_pid(base.string() + ".grandchild");
        return tree.child != 0 && tree.grandchild != 0;
    }));
    return tree;
}

// Gone, or a zombie that its new parent has not collected yet.
bool has_ended(std::uint32_t pid)
{
    const auto text = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = text.rfind(')');
    return text.empty() || (close != std::string::npos && text.compare(close + 1, 3, " Z ") == 0);
}

bool tree_ended(const HostTree& tree)
{
    return eventually([&] { return has_ended(tree.host) && has_ended(tree.child) && has_ended(tree.grandchild); });
}

// Whatever a test leaves of a tree ends with it.
void end_tree(const HostTree& tree)
{
    for (const auto pid : { tree.host, tree.child, tree.grandchild }) {
        if (pid != 0 && !has_ended(pid))
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
}

TEST(Supervise, WhatADeadHostStartedEndsWithItAndTheQuitEndsTheNewTree)
{
    SupervisedShell s("host-tree.sh");
    TempDir trees;
    ScopedEnv tree_dir("HOST_TREE_DIR", trees.path().string());
    HostTree first;
    HostTree second;
    s.h.run([&](const fw::App& app) {
        std::thread driver([&] {
            auto state = shell::app_state(app);
            first = wait_for_tree(*state, trees.path());
            if (first.grandchild != 0) {
                ::kill(static_cast<pid_t>(first.host), SIGKILL);
                EXPECT_TRUE(eventually([&] { return s.count("host restarted") == 1; }));
                second = wait_for_tree(*state, trees.path(), first.host);
            }
            // The quit road; the supervisor ends at its next poll.
            shell::shutdown_host(app);
        });
        s.supervise(app);
        driver.join();
    });
    EXPECT_EQ(s.count("host exited unexpectedly (signal: 9 (SIGKILL))"), 1);
    EXPECT_TRUE(tree_ended(first)) << "the dead Host's workers live on";
    EXPECT_NE(second.grandchild, 0U) << "the Host was not restarted";
    EXPECT_TRUE(tree_ended(second)) << "the quit left the Host's workers running";
    end_tree(first);
    end_tree(second);
}

TEST(Shutdown, EndsTheHostWithEveryProcessItStarted)
{
    SupervisedShell s("host-tree.sh");
    TempDir trees;
    ScopedEnv tree_dir("HOST_TREE_DIR", trees.path().string());
    HostTree tree;
    s.h.run([&](const fw::App& app) {
        auto state = shell::app_state(app);
        auto spawned = host::spawn_host(app.dirs(), s.paths, "127.0.0.1", s.port);
        ASSERT_TRUE(spawned) << spawned.error().message();
        host::write_pid_file(spawned->child.id(), s.port);
        state->child.store(std::move(spawned->child));
        tree = wait_for_tree(*state, trees.path());
        shell::shutdown_host(app);
    });
    EXPECT_NE(tree.grandchild, 0U);
    EXPECT_TRUE(tree_ended(tree));
    EXPECT_FALSE(std::filesystem::exists(s.h.qel_home() / "ferlix-app/host.pid"));
    end_tree(tree);
}

} // namespace
} // namespace ferlix::test
