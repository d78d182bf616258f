/*
 * Runs shell scripts as the Host through `spawn_host` and checks the command line, environment,
 * logs and sign-in URL that result. `start` spawns a script, keeps the process in `m_host` and
 * waits for the URL on the fixture's clock, leaving the elapsed time in `m_waited`. The web log is
 * filled independently of that wait, so tests that read it after a URL has arrived poll it with
 * `eventually` first.
 */
#include "../platform/test_env.h"
#include "host_test_support.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

#include "host/host_output.h"
#include "host/spawn_host.h"

#include <gtest/gtest.h>

namespace ferlix::host {
namespace {

using namespace std::chrono_literals;
using test::read_file;
using test::TempDir;

class SpawnHost : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Also runs for a Host that a test has already waited for, so both results are dropped.
        // Without this step a script that keeps running would outlive its temporary directory.
        if (m_host) {
            (void)m_host->child.kill();
            (void)m_host->child.wait();
        }
    }

    std::optional<std::string> start(
        const char* script, std::string_view host = "127.0.0.1", std::uint16_t port = 41739)
    {
        auto spawned = spawn_host(m_dirs, test::shell_runtime(m_dir.path(), test::fixture(script)), host, port);
        // GoogleTest evaluates the streamed text only when the check fails, so `error()` is not
        // called on a successful result.
        EXPECT_TRUE(spawned) << spawned.error().message();
        if (!spawned)
            return std::nullopt;
        m_host.emplace(std::move(*spawned));
        const auto start_time = m_clock.now();
        auto url = wait_sign_in_url(m_host->receiver, m_clock);
        m_waited = m_clock.now() - start_time;
        return url;
    }

    std::string web_log() { return read_file(m_dir / "logs/ferlix-web.log"); }
    std::string error_log() { return read_file(m_dir / "logs/ferlix-web.err.log"); }

    // First because `m_dirs` is built from it, and because members are destroyed in reverse order:
    // the directory goes last, after the Host.
    TempDir m_dir;
    platform::AppDirs m_dirs = test::app_dirs_with_logs(m_dir / "logs");
    test::FakeClock m_clock { 2000.0 };
    std::optional<SpawnedHost> m_host;
    Clock::Duration m_waited {};
};

TEST_F(SpawnHost, CommandLineEnvironmentAndStreams)
{
    test::ScopedEnv env;
    // Set before the spawn, with values the Host must not simply inherit: NODE_ENV and the npm
    // setting arrive as `production` and `false`. PATH is extended in front: the runtime's `bin`,
    // then `/bin` as the directory of the node `/bin/sh`, then the inherited `/usr/bin:/bin`.
    env.set("PATH", "/usr/bin:/bin").set("NODE_ENV", "development").set("npm_config_update_notifier", "true");
    const auto url = start("host-echo.sh", "127.0.0.1", 45678);
    EXPECT_EQ(url, "http://127.0.0.1:45678/?token=tok-123_ABC");
    ASSERT_TRUE(test::eventually([&] { return web_log().find("?token=") != std::string::npos; }));
    EXPECT_EQ(web_log(), "listening on 127.0.0.1:45678\nhttp://127.0.0.1:45678/?token=<redacted>\n");
    const std::string err = error_log();
    EXPECT_NE(err.find("args: web --host 127.0.0.1 --port 45678 --no-open\n"), std::string::npos) << err;
    EXPECT_NE(err.find("cwd: " + m_dir.path().string() + "\n"), std::string::npos);
    EXPECT_NE(err.find("PATH=" + (m_dir / "bin").string() + ":/bin:/usr/bin:/bin\n"), std::string::npos) << err;
    EXPECT_NE(err.find("FERLIX_NODE=/bin/sh\n"), std::string::npos);
    EXPECT_NE(err.find("FERLIX_QEL_BIN=" + test::fixture("host-echo.sh").string() + "\n"), std::string::npos);
    EXPECT_NE(err.find("npm_config_update_notifier=false\n"), std::string::npos);
    EXPECT_NE(err.find("NODE_ENV=production\n"), std::string::npos);
    EXPECT_NE(err.find("stdin: end\n"), std::string::npos) << "standard input is the null device";
    EXPECT_EQ(err.find("tok-123"), std::string::npos);
    EXPECT_EQ(web_log().find("tok-123"), std::string::npos);
}

TEST_F(SpawnHost, HostThatExitsAtOnceEndsTheWaitAtOnce)
{
    // In real time: only the end of the Host's output can end the wait
    // within the test's bound, however slowly the machine starts the Host.
    m_clock.set_speed(1.0);
    EXPECT_EQ(start("host-exits-at-once.sh"), std::nullopt);
    EXPECT_LT(m_waited, 60s);
    EXPECT_EQ(m_host->child.wait()->code(), 3u);
}

TEST_F(SpawnHost, HostThatNeverPrintsTheUrlTimesOut)
{
    EXPECT_EQ(start("host-no-url.sh"), std::nullopt);
    // The channel stays open while the Host keeps its output open, so nothing but the full timeout
    // ends this wait.
    EXPECT_GE(m_waited, SIGN_IN_TIMEOUT);
    EXPECT_EQ(web_log(),
        "starting\nhttp://elsewhere.invalid:1/?token=<redacted>\nhttp://127.0.0.1:41739/?token=<redacted>\n");
}

TEST_F(SpawnHost, LocalhostNeverMatchesALoopbackAddress)
{
    EXPECT_EQ(start("host-loopback-url.sh", "localhost", 41739), std::nullopt);
    EXPECT_GE(m_waited, SIGN_IN_TIMEOUT);
    EXPECT_EQ(web_log(), "http://127.0.0.1:41739/?token=<redacted>\n");
}

TEST_F(SpawnHost, InvalidUtf8StopsThePumpAndTheWait)
{
    EXPECT_EQ(start("host-invalid-utf8.sh"), std::nullopt);
    // The pump gives up at the bad byte and its sender goes with it, which ends the wait long
    // before the timeout.
    EXPECT_LT(m_waited, 60s);
    EXPECT_EQ(web_log(), "first line\n");
}

TEST_F(SpawnHost, EndlessLineDoesNotHideTheUrl)
{
    m_clock.set_speed(1.0);
    EXPECT_EQ(start("host-endless-line.sh"), "http://127.0.0.1:41739/?token=after-the-long-line");
    ASSERT_TRUE(test::eventually([&] { return web_log().find("?token=") != std::string::npos; }));
    const std::string log = web_log();
    EXPECT_EQ(log.substr(MAX_HOST_LINE), " [line cut: 2097152 more bytes]\nhttp://127.0.0.1:41739/?token=<redacted>\n");
}

TEST_F(SpawnHost, FloodIsLoggedWhole)
{
    m_clock.set_speed(1.0);
    EXPECT_EQ(start("host-flood.sh"), "http://127.0.0.1:41739/?token=in-the-flood");
    ASSERT_TRUE(m_host->child.wait());
    // The Host's exit does not mean that the pump has drained the pipe, so the log is polled for
    // its last number. The count below is 100000 numbered lines plus the URL line between 50000
    // and 50001.
    ASSERT_TRUE(test::eventually([&] { return web_log().ends_with("100000\n"); }));
    const std::string log = web_log();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 100001);
    EXPECT_NE(log.find("\n50000\nhttp://127.0.0.1:41739/?token=<redacted>\n50001\n"), std::string::npos);
}

TEST_F(SpawnHost, RestartedHostsAppendToTheSameLogs)
{
    EXPECT_TRUE(start("host-url-then-exit.sh"));
    (void)m_host->child.wait();
    m_host.reset();
    EXPECT_TRUE(start("host-url-then-exit.sh"));
    (void)m_host->child.wait();
    ASSERT_TRUE(test::eventually([&] {
        const auto log = web_log();
        return std::count(log.begin(), log.end(), '\n') == 2;
    }));
    EXPECT_EQ(web_log(), "http://127.0.0.1:41739/?token=<redacted>\nhttp://127.0.0.1:41739/?token=<redacted>\n");
}

TEST_F(SpawnHost, StartFailures)
{
    auto paths = test::shell_runtime(m_dir.path(), test::fixture("host-echo.sh"));
    paths.node = m_dir / "no-node";
    auto missing = spawn_host(m_dirs, paths, "127.0.0.1", 1);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "启动宿主失败：No such file or directory (os error 2)");
    EXPECT_TRUE(std::filesystem::exists(m_dir / "logs/ferlix-web.err.log"));

    m_dir.write("blocked", "");
    // `blocked` is a plain file, so no directory can be made under it. `paths` still names the
    // missing node, so getting this error instead shows that the logs are prepared before the
    // process is started.
    auto no_logs = spawn_host(test::app_dirs_with_logs(m_dir / "blocked/logs"), paths, "127.0.0.1", 1);
    ASSERT_FALSE(no_logs);
    EXPECT_EQ(no_logs.error().message(), "Not a directory (os error 20)");
}

} // namespace
} // namespace ferlix::host
