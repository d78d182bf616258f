// The whole road with the real binary, the development Host, the real tray
// (trayer, XEmbed) and the window, observed from outside as a user would.

#include "desktop.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace ferlix::test {
namespace {

using namespace std::chrono_literals;

constexpr auto START_TIMEOUT = 120s; // a sanitizer build starts WebKit and Node slowly

// Yields nothing when the pid file's text does not start with a number. Tests read the pid through
// this before they stop or kill the Host, because the file is replaced by a restart and gone after
// an orderly end.
std::optional<std::uint32_t> host_pid(const ShellUser& user)
{
    std::istringstream in(read_file(user.pid_file()));
    std::uint32_t pid = 0;
    if (in >> pid)
        return pid;
    return std::nullopt;
}

// Signal 0 delivers nothing: kill() only checks that the process exists and may be signalled. A
// process that has ended but has not been reaped by its parent still counts as alive.
bool process_alive(std::uint32_t pid)
{
    return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

// The tray icon: the small window named after the tooltip, inside the tray.
std::optional<XGeometry> tray_icon()
{
    for (const auto& id : find_windows("--name '^Ferlix$'")) {
        auto g = window_geometry(id);
        // The main window carries the same name as the icon, so size tells them apart: at 1280x840
        // the window fails the limit of 64 by 64, and a 24x24 icon passes it.
        if (g && g->width <= 64 && g->height <= 64)
            return g;
    }
    return std::nullopt;
}

// A left click opens the menu; the keys then choose an entry.
void choose_from_tray(const std::string& keys)
{
    // The icon is looked up anew on each call, since its place in the tray may differ between
    // runs.
    auto icon = tray_icon();
    // A fatal assertion in a helper returns from the helper only, so after a missing icon the
    // calling test goes on to its own next check.
    ASSERT_TRUE(icon) << "no tray icon";
    // Aims at the centre of the icon: x = 100 with a width of 24 gives 112.
    run_command("xdotool",
        { "mousemove", std::to_string(icon->x + icon->width / 2), std::to_string(icon->y + icon->height / 2), "click",
            "1" });
    std::this_thread::sleep_for(1s); // the menu maps and grabs the keyboard
    screenshot("tray_menu");
    // Each word becomes one argument, so "Down Return" runs as xdotool key --delay 150 Down
    // Return. The delay leaves the menu time to act on one key before the next.
    std::istringstream words(keys);
    std::vector<std::string> args { "key", "--delay", "150" };
    for (std::string key; words >> key;)
        args.push_back(key);
    run_command("xdotool", args);
}

// Each test gets a fresh fixture, and with it a home, a port and logs of its own, so a line found
// in a log belongs to this test's shell.
class ShellRoad : public ::testing::Test {
protected:
    // The display is checked first because the search for the tray needs one. After a skip
    // GoogleTest leaves out the test body but still runs TearDown, which then finds no child.
    void SetUp() override
    {
        FERLIX_REQUIRE_DISPLAY();
        if (run_command("xdotool", { "search", "--class", "^trayer$" }).out.empty())
            GTEST_SKIP()
                << "no XEmbed tray on this display: run under scripts/desktop-session.sh (scripts/test.sh does)";
    }

    // The shell has to go first: while it runs it restarts a Host that is killed. Its own kill
    // leaves it no chance to stop the Host, so the Host is then ended through the pid file. After
    // an orderly quit both steps find nothing to do.
    void TearDown() override
    {
        if (m_child) {
            (void)m_child->kill();
            (void)m_child->wait();
        }
        if (auto pid = host_pid(m_user))
            ::kill(static_cast<pid_t>(*pid), SIGKILL);
    }

    // Keeps the child in the fixture, so that TearDown ends it even when a later assertion leaves
    // the test early.
    void start(const std::vector<std::string>& args = {})
    {
        auto child = m_user.start(args);
        ASSERT_TRUE(child) << child.error().message();
        m_child.emplace(std::move(*child));
    }

    std::string access_log() const { return read_file(m_user.home() / "access.log"); }
    // A plain substring search, so the text must match the access log's own form, with the status
    // code after the path.
    bool served(std::string_view line) const { return access_log().find(line) != std::string::npos; }
    bool logged(std::string_view line) const { return file_contains(m_user.desktop_log(), line); }

    // Declared before the child handle and so destroyed after it: the user's directories outlast
    // the handle.
    ShellUser m_user;
    std::optional<platform::Child> m_child;
};

TEST_F(ShellRoad, SplashThenSignInThenChat)
{
    start();
    // The chat page served with 200 is the sign that the whole boot is through. Both logs go into
    // the failure text because the temporary home does not outlive the test.
    ASSERT_TRUE(wait_until([&] { return served("GET /ferlix/chat 200"); }, START_TIMEOUT))
        << "log:\n"
        << read_file(m_user.desktop_log()) << "\naccess:\n"
        << access_log();
    const auto log = access_log();
    const auto sign_in = log.find("GET /?token=<redacted>");
    ASSERT_NE(sign_in, std::string::npos) << log;
    // Compares positions in the log. The wait above has already shown that the chat line is there;
    // without that, find() would return npos, the largest value, and the comparison would pass for
    // a missing page.
    EXPECT_LT(sign_in, log.find("GET /ferlix/chat")) << "the chat page comes after the sign-in page";
    EXPECT_TRUE(logged("host ready"));
    std::this_thread::sleep_for(1s);
    screenshot("chat");
}

TEST_F(ShellRoad, AKilledHostIsRestartedAndTheTodayPageLoaded)
{
    start();
    ASSERT_TRUE(wait_until([&] { return served("GET /ferlix/chat 200"); }, START_TIMEOUT));
    // Taken before the kill, as the restarted Host writes a new pid to the same file.
    const auto first = host_pid(m_user);
    ASSERT_TRUE(first);
    ::kill(static_cast<pid_t>(*first), SIGKILL);
    // Waits for the today page and not for the chat page, whose line from the first boot is
    // already in the log and would end the wait at once.
    ASSERT_TRUE(wait_until([&] { return served("GET /ferlix/today 200"); }, START_TIMEOUT))
        << read_file(m_user.desktop_log());
    EXPECT_TRUE(logged("host exited unexpectedly (signal: 9 (SIGKILL))"));
    EXPECT_TRUE(logged("host restarted"));
    const auto second = host_pid(m_user);
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    EXPECT_TRUE(process_alive(*second));
}

// The socket must be bound and listening before the shell starts, so that the boot finds the port
// of its own launch.json occupied.
TEST_F(ShellRoad, APortTakenByAnotherProgramFailsTheBoot)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(m_user.port());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    start({ "--hidden" });
    // The expected text includes the port number and a real line break, so the log has to hold the
    // message unescaped.
    const auto message = "boot error: 端口 " + std::to_string(m_user.port())
        + " 已被其他程序占用，Ferlix不会接管不是自己启动的服务。\n请关闭占用该端口的程序后，从托盘菜单退出并重新打开Fer"
          "lix。";
    EXPECT_TRUE(wait_until([&] { return logged(message); }, START_TIMEOUT)) << read_file(m_user.desktop_log());
    // The error is shown even after a hidden start.
    EXPECT_TRUE(wait_until([] { return visible_windows("Ferlix").size() == 1; }, START_TIMEOUT));
    std::this_thread::sleep_for(1s);
    screenshot("port_busy");
    // The pid file would lie in this directory. Its absence shows that the boot gave up before it
    // set up anything for a Host.
    EXPECT_FALSE(std::filesystem::exists(m_user.qel_home() / "ferlix-app"));
    close(fd);
}

TEST_F(ShellRoad, CloseHidesTheWindowAndOpenBringsItBack)
{
    start();
    ASSERT_TRUE(wait_until([&] { return served("GET /ferlix/chat 200"); }, START_TIMEOUT));
    ASSERT_TRUE(wait_until([] { return visible_windows("Ferlix").size() == 1; }, START_TIMEOUT));
    // Exactly one visible window was just waited for, so front() has an element to return.
    run_command(SEND_CLOSE, { visible_windows("Ferlix").front() });
    ASSERT_TRUE(wait_until([] { return visible_windows("Ferlix").empty(); }, 20s)) << "the close did not hide it";
    // The result has two layers: the outer one says whether the poll itself worked, the inner one
    // stays empty while the shell is still running.
    auto status = m_child->try_wait();
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->has_value()) << "closing the window ended the shell";
    EXPECT_TRUE(process_alive(*host_pid(m_user)));

    // Hiding the window leaves the tray icon in place, and the menu is then the way back to the
    // window.
    choose_from_tray("Down Return"); // the first entry: 打开Ferlix
    EXPECT_TRUE(wait_until([] { return visible_windows("Ferlix").size() == 1; }, 20s)) << "open did not show it";
}

TEST_F(ShellRoad, QuitFromTheTrayStopsTheHostAndEndsWithCodeZero)
{
    start();
    ASSERT_TRUE(wait_until([&] { return served("GET /ferlix/chat 200"); }, START_TIMEOUT));
    const auto pid = host_pid(m_user);
    ASSERT_TRUE(pid);

    choose_from_tray("Up Return"); // the last entry: 退出Ferlix（停止后台任务）
    // Kept outside the lambda so that the exit status seen by the successful poll is still there
    // for the checks after the wait.
    std::optional<platform::ExitStatus> status;
    ASSERT_TRUE(wait_until(
        [&] {
            auto polled = m_child->try_wait();
            if (polled && polled->has_value())
                status = **polled;
            return status.has_value();
        },
        30s))
        << "the shell did not end";
    EXPECT_TRUE(status->success()) << platform::exit_status_text(*status);
    // The process has been reaped, so the handle is dropped before the remaining checks; TearDown
    // would otherwise kill and wait for a process that has already ended.
    m_child.reset();
    EXPECT_FALSE(process_alive(*pid)) << "the Host is still running";
    EXPECT_FALSE(std::filesystem::exists(m_user.pid_file()));
}

TEST_F(ShellRoad, TheSessionEndingTheShellStopsTheHostToo)
{
    start();
    ASSERT_TRUE(wait_until([&] { return served("GET /ferlix/chat 200"); }, START_TIMEOUT));
    const auto pid = host_pid(m_user);
    ASSERT_TRUE(pid);
    ::kill(static_cast<pid_t>(m_child->id()), SIGTERM); // as at logout
    // Blocks without a time limit until the shell has ended, so the checks below see the state it
    // left behind.
    auto status = m_child->wait();
    m_child.reset();
    ASSERT_TRUE(status);
    // A shell that did not handle SIGTERM would be ended by the signal and could not exit with a
    // code of its own.
    EXPECT_TRUE(status->success()) << platform::exit_status_text(*status);
    EXPECT_FALSE(process_alive(*pid)) << "the Host is still running";
    EXPECT_FALSE(std::filesystem::exists(m_user.pid_file()));
}

} // namespace
} // namespace ferlix::test
