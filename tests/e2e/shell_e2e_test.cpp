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

// Runs the shell binary as a child process of a test user and judges it by what it leaves behind:
// the access and desktop logs, the pid file, /proc and the windows that xdotool finds. ShellRoad
// holds the user and the child and clears away shell and Host after a test; HostTreeRoad also
// tracks the Host's worker processes. A test waits for a log line, acts by signal, window close or
// tray menu, then polls for the result. A Host pid needed after the shell's end has to be read
// before it, because a clean end removes the pid file.
constexpr auto START_TIMEOUT = 120s; // a sanitizer build starts WebKit and Node slowly

// The tray's menu is up: GTK maps it as a top-level window named after the
// program (the main window bears the title), grabbing the keyboard with it.
bool tray_menu_open()
{
    // With --all, xdotool wants both the name and the class name to match. If either were enough,
    // another window of the program with that class name could pass for the menu.
    return !find_windows("--all --onlyvisible --maxdepth 1 --name --classname '^ferlix-desktop$'").empty();
}

// A left click opens the menu; the keys then choose an entry.
void choose_from_tray(const std::string& keys)
{
    // An ASSERT here returns from this helper only, so the calling test runs on and must check the
    // effect of its choice itself.
    auto icon = tray_icon();
    ASSERT_TRUE(icon) << "no tray icon";
    // Aims at the middle of the icon: one at x 100 that is 24 wide is clicked at x 112.
    run_command("xdotool",
        { "mousemove", std::to_string(icon->x + icon->width / 2), std::to_string(icon->y + icon->height / 2), "click",
            "1" });
    // Keys sent before the menu is mapped would go to whichever window has the keyboard.
    ASSERT_TRUE(wait_until(tray_menu_open, 20s)) << "the tray menu did not open";
    screenshot("tray_menu");
    // "Down Return" becomes xdotool key --delay 150 Down Return, so one call presses the keys in
    // order with a pause between them.
    std::istringstream words(keys);
    std::vector<std::string> args { "key", "--delay", "150" };
    for (std::string key; words >> key;)
        args.push_back(key);
    run_command("xdotool", args);
}

// GoogleTest builds a new fixture object for each test, so no test sees another's user, logs or
// pid file. A derived fixture picks another Host script by passing options to the constructor.
class ShellRoad : public ::testing::Test {
protected:
    ShellRoad() = default;
    explicit ShellRoad(ShellUser::Options options)
        : m_user(std::move(options))
    {
    }

    void SetUp() override
    {
        FERLIX_REQUIRE_DISPLAY();
        // No output means that no window has exactly the class trayer. TearDown still runs after a
        // skip, which is one reason why it has to cope with an empty m_child.
        if (run_command("xdotool", { "search", "--class", "^trayer$" }).out.empty())
            GTEST_SKIP()
                << "no XEmbed tray on this display: run under scripts/desktop-session.sh (scripts/test.sh does)";
    }

    void TearDown() override
    {
        // The shell goes first, since a live shell would answer the Host's death by starting
        // another. The results are dropped because a test may leave a child here that has already
        // ended.
        if (m_child) {
            (void)m_child->kill();
            (void)m_child->wait();
        }
        // A shell ended by kill cannot stop its Host, so the pid file is used to find one left
        // over. After a clean quit there is no pid and nothing to do.
        if (auto pid = host_pid(m_user))
            ::kill(static_cast<pid_t>(*pid), SIGKILL);
    }

    void start(const std::vector<std::string>& args = {})
    {
        auto child = m_user.start(args);
        ASSERT_TRUE(child) << child.error().message();
        m_child.emplace(std::move(*child));
    }

    // The shell's exit status, once it has ended within `limit`.
    std::optional<platform::ExitStatus> shell_end(std::chrono::milliseconds limit)
    {
        std::optional<platform::ExitStatus> status;
        wait_until(
            [&] {
                auto polled = m_child->try_wait();
                // The outer level is an error from the poll and the inner one is empty while the
                // shell runs. Both count as not ended yet, so a lasting error shows up as a
                // timeout and an empty result.
                if (polled && polled->has_value())
                    status = **polled;
                return status.has_value();
            },
            limit);
        return status;
    }

    std::string access_log() const { return read_file(m_user.home() / "access.log"); }
    // Searches the log from its beginning, so a line once written matches for the rest of the
    // test. A second request for the same page can't be told from the first this way.
    bool served(std::string_view line) const { return access_log().find(line) != std::string::npos; }
    bool logged(std::string_view line) const { return file_contains(m_user.desktop_log(), line); }

    ShellUser m_user;
    std::optional<platform::Child> m_child;
};

TEST_F(ShellRoad, SplashThenSignInThenChat)
{
    start();
    ASSERT_TRUE(wait_until([&] { return served("GET /ferlix/chat 200"); }, START_TIMEOUT))
        << "log:\n"
        << read_file(m_user.desktop_log()) << "\naccess:\n"
        << access_log();
    // One snapshot serves both searches, so the two offsets can be compared: a smaller offset
    // means an earlier request.
    const auto log = access_log();
    const auto sign_in = log.find("GET /?token=<redacted>");
    ASSERT_NE(sign_in, std::string::npos) << log;
    EXPECT_LT(sign_in, log.find("GET /ferlix/chat")) << "the chat page comes after the sign-in page";
    EXPECT_TRUE(logged("host ready"));
    // A page that has been served is not yet painted; the pause gives the web view time before the
    // picture.
    std::this_thread::sleep_for(1s);
    screenshot("chat");
}

TEST_F(ShellRoad, AKilledHostIsRestartedAndTheTodayPageLoaded)
{
    start();
    ASSERT_TRUE(wait_until([&] { return served("GET /ferlix/chat 200"); }, START_TIMEOUT));
    // Kept from before the kill, to prove later that the pid file names a new process.
    const auto first = host_pid(m_user);
    ASSERT_TRUE(first);
    ::kill(static_cast<pid_t>(*first), SIGKILL);
    // The chat line is already in the log from the first start, so only the today page can show
    // that the window was loaded again.
    ASSERT_TRUE(wait_until([&] { return served("GET /ferlix/today 200"); }, START_TIMEOUT))
        << read_file(m_user.desktop_log());
    EXPECT_TRUE(logged("host exited unexpectedly (signal: 9 (SIGKILL))"));
    EXPECT_TRUE(logged("host restarted"));
    const auto second = host_pid(m_user);
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    EXPECT_TRUE(process_alive(*second));
}

TEST_F(ShellRoad, APortTakenByAnotherProgramFailsTheBoot)
{
    // The port is taken before the shell starts and held until the last check. Listening is enough
    // for the kernel to complete connections, though nothing here accepts or answers them.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(m_user.port());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    // Started hidden so that a visible window further down can only come from the error.
    start({ "--hidden" });
    const auto message = "boot error: 端口 " + std::to_string(m_user.port())
        + " 已被其他程序占用，Ferlix不会接管不是自己启动的服务。\n请关闭占用该端口的程序后，从托盘菜单退出并重新打开Fer"
          "lix。";
    EXPECT_TRUE(wait_until([&] { return logged(message); }, START_TIMEOUT)) << read_file(m_user.desktop_log());
    // The error is shown even after a hidden start.
    EXPECT_TRUE(wait_until([] { return visible_windows("Ferlix").size() == 1; }, START_TIMEOUT));
    std::this_thread::sleep_for(1s);
    screenshot("port_busy");
    // The boot has to fail before it creates anything at this path.
    EXPECT_FALSE(std::filesystem::exists(m_user.qel_home() / "ferlix-app"));
    close(fd);
}

TEST_F(ShellRoad, CloseHidesTheWindowAndOpenBringsItBack)
{
    start();
    ASSERT_TRUE(wait_until([&] { return served("GET /ferlix/chat 200"); }, START_TIMEOUT));
    std::vector<std::string> windows;
    // The access log says nothing about the window being mapped, so that is awaited separately.
    // The last poll leaves the window's id in windows for the close request.
    ASSERT_TRUE(wait_until(
        [&] {
            windows = visible_windows("Ferlix");
            return windows.size() == 1;
        },
        START_TIMEOUT));
    run_command(SEND_CLOSE, { windows.front() });
    ASSERT_TRUE(wait_until([] { return visible_windows("Ferlix").empty(); }, 20s)) << "the close did not hide it";
    // A single look without waiting: a value inside the result would mean that the shell has
    // exited.
    auto status = m_child->try_wait();
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->has_value()) << "closing the window ended the shell";
    EXPECT_TRUE(process_alive(*host_pid(m_user)));

    choose_from_tray("Down Return"); // the first entry: 打开Ferlix
    EXPECT_TRUE(wait_until([] { return visible_windows("Ferlix").size() == 1; }, 20s)) << "open did not show it";
}

TEST_F(ShellRoad, QuitFromTheTrayStopsTheHostAndEndsWithCodeZero)
{
    start();
    ASSERT_TRUE(wait_until([&] { return served("GET /ferlix/chat 200"); }, START_TIMEOUT));
    const auto pid = host_pid(m_user);
    ASSERT_TRUE(pid);

    // Up in a freshly opened menu wraps round to the last entry, so the count of entries doesn't
    // matter.
    choose_from_tray("Up Return"); // the last entry: 退出Ferlix（停止后台任务）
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
    // The child has been collected, so TearDown must not kill or wait for it again.
    m_child.reset();
    // Checked once without polling: the shell may exit only after its Host has stopped.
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
    auto status = m_child->wait();
    m_child.reset();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success()) << platform::exit_status_text(*status);
    EXPECT_FALSE(process_alive(*pid)) << "the Host is still running";
    EXPECT_FALSE(std::filesystem::exists(m_user.pid_file()));
}

// Gone, or a zombie that its new parent has not collected yet.
bool has_ended(std::uint32_t pid)
{
    const auto text = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The state follows the program name, which stands in parentheses and may contain some itself.
    // In "42 (a) b) Z 1" the last one is the true end, and " Z " after it marks a zombie.
    const auto close = text.rfind(')');
    return text.empty() || (close != std::string::npos && text.compare(close + 1, 3, " Z ") == 0);
}

// A signal's bit in a mask of /proc/PID/status ("SigBlk", "SigIgn").
bool status_mask_has(std::uint32_t pid, const std::string& field, int signal)
{
    std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);) {
        // Signal n is bit n - 1 of a hexadecimal mask: SIGTERM is 15, so a mask of 4000 shifted
        // right by 14 gives 1.
        if (line.starts_with(field + ":"))
            return (std::stoull(line.substr(field.size() + 1), nullptr, 16) >> (signal - 1)) & 1U;
    }
    // Callers expect false, so a missing field has to fail the test here or it would pass
    // unnoticed.
    ADD_FAILURE() << "no " << field << " for " << pid;
    return false;
}

// The shell on a Host whose workers record themselves (tests/fixtures/host-tree.sh).
class HostTreeRoad : public ShellRoad {
protected:
    // Zero stands for a pid not known yet. Ask ended() only of a tree with all three filled in, as
    // wait_for_tree returns it.
    struct Tree {
        std::uint32_t host = 0;
        std::uint32_t child = 0;
        std::uint32_t grandchild = 0;
        bool ended() const { return has_ended(host) && has_ended(child) && has_ended(grandchild); }
    };

    HostTreeRoad()
        : ShellRoad(ShellUser::Options { .host_fixture = "host-tree.sh" })
    {
        std::filesystem::create_directories(trees());
    }

    void TearDown() override
    {
        // The base goes first so that no shell is left to start a new Host with new workers.
        // Workers are separate processes and can outlive the Host that was killed.
        ShellRoad::TearDown();
        for (const auto& tree : m_trees) {
            for (const auto pid : { tree.child, tree.grandchild }) {
                // The test for zero is vital: kill with pid 0 signals the test's own process
                // group.
                if (pid != 0 && !has_ended(pid))
                    ::kill(static_cast<pid_t>(pid), SIGKILL);
            }
        }
    }

    std::filesystem::path trees() const { return m_user.home() / "trees"; }
    std::vector<std::pair<std::string, std::string>> tree_env() const { return { { "HOST_TREE_DIR", trees() } }; }

    // The tree of the Host that the pid file names, other than `not_this`.
    std::optional<Tree> wait_for_tree(std::uint32_t not_this = 0)
    {
        Tree tree;
        const bool found = wait_until(
            [&] {
                // Read afresh on every poll, because after a restart the pid file can still name
                // the dead Host for a while; not_this rules that one out.
                tree.host = host_pid(m_user).value_or(0);
                if (tree.host == 0 || tree.host == not_this)
                    return false;
                const auto base = (trees() / std::to_string(tree.host)).string();
                // Host 500 records its workers in 500.child and 500.grandchild. Until a file holds
                // a number the pid stays zero and the wait goes on.
                std::istringstream(read_file(base + ".child")) >> tree.child;
                std::istringstream(read_file(base + ".grandchild")) >> tree.grandchild;
                return tree.child != 0 && tree.grandchild != 0;
            },
            START_TIMEOUT);
        if (!found)
            return std::nullopt;
        // Remembered so that TearDown can end these workers even if the test fails before they are
        // gone.
        m_trees.push_back(tree);
        return tree;
    }

    std::vector<Tree> m_trees;
};

TEST_F(HostTreeRoad, QuitFromTheTrayStopsTheBackgroundTasksAlsoAfterARestart)
{
    // Started directly because start() has no way to pass the variable that tells the Host script
    // where to record its tree.
    auto child = m_user.start({}, tree_env());
    ASSERT_TRUE(child) << child.error().message();
    m_child.emplace(std::move(*child));
    const auto first = wait_for_tree();
    ASSERT_TRUE(first) << read_file(m_user.desktop_log());
    ASSERT_TRUE(wait_until([&] { return logged("host ready"); }, START_TIMEOUT))
        << read_file(m_user.desktop_log()) << "\nweb log:\n"
        << read_file(m_user.log_dir() / "ferlix-web.log") << "\nerror log:\n"
        << read_file(m_user.log_dir() / "ferlix-web.err.log");

    ::kill(static_cast<pid_t>(first->host), SIGKILL);
    ASSERT_TRUE(wait_until([&] { return logged("host restarted"); }, START_TIMEOUT)) << read_file(m_user.desktop_log());
    // The signal went to the Host's pid alone, so its workers end only if something else stops
    // them, and that may take a moment.
    EXPECT_TRUE(wait_until([&] { return first->ended(); }, 20s)) << "the dead Host's workers live on";
    const auto second = wait_for_tree(first->host);
    ASSERT_TRUE(second);

    choose_from_tray("Up Return"); // the last entry: 退出Ferlix（停止后台任务）
    const auto status = shell_end(30s);
    ASSERT_TRUE(status) << "the shell did not end";
    EXPECT_TRUE(status->success()) << platform::exit_status_text(*status);
    EXPECT_TRUE(wait_until([&] { return second->ended(); }, 20s)) << "the quit left the Host's workers running";
}

// As a terminal delivers Ctrl-C: to the shell's whole process group. The
// Host, in a group of its own, is stopped by the shell. Sent once the chat
// page is in, so that the web view is not starting a helper process of its
// own, which would end from the signal before it reported in.
TEST_F(ShellRoad, CtrlCInTheTerminalEndsTheShellWhichStopsTheHost)
{
    // With a group of its own the shell's pid is also its group id, so the negative pid below
    // signals that group and spares the test runner.
    auto child = m_user.command({}).own_group().spawn();
    ASSERT_TRUE(child) << child.error().message();
    m_child.emplace(std::move(*child));
    ASSERT_TRUE(wait_until([&] { return served("GET /ferlix/chat 200"); }, START_TIMEOUT))
        << read_file(m_user.desktop_log());
    const auto host = host_pid(m_user);
    ASSERT_TRUE(host);
    EXPECT_NE(::getpgid(static_cast<pid_t>(*host)), static_cast<pid_t>(m_child->id()));

    ::kill(-static_cast<pid_t>(m_child->id()), SIGINT);
    const auto status = shell_end(30s);
    ASSERT_TRUE(status) << "the shell did not end";
    EXPECT_TRUE(status->success()) << platform::exit_status_text(*status);
    EXPECT_TRUE(has_ended(*host)) << "the Host is still running";
    // This line would appear if the SIGINT had reached the Host directly and the supervisor had
    // seen it die.
    EXPECT_FALSE(logged("host exited unexpectedly")) << "the Host was ended by the terminal, not by the shell";
    EXPECT_FALSE(std::filesystem::exists(m_user.pid_file()));
}

// Some launchers start programs with SIGCHLD ignored and signals blocked.
TEST_F(ShellRoad, AnInheritedSignalStateNeitherStopsSupervisionNorTheSessionsEnd)
{
    // The launcher replaces itself by exec, so the child's pid is the shell's own and the masks
    // read below are the shell's.
    auto child = m_user.command({}, {}, std::filesystem::path(INHERIT_LAUNCHER)).spawn();
    ASSERT_TRUE(child) << child.error().message();
    m_child.emplace(std::move(*child));
    ASSERT_TRUE(wait_until([&] { return served("GET /ferlix/chat 200"); }, START_TIMEOUT))
        << read_file(m_user.desktop_log());
    const auto first = host_pid(m_user);
    ASSERT_TRUE(first);
    // The Host is checked as well, since blocked and ignored signals pass on to a child through
    // fork and exec.
    for (const auto pid : { m_child->id(), *first }) {
        for (const int signal : { SIGCHLD, SIGTERM, SIGINT, SIGHUP }) {
            EXPECT_FALSE(status_mask_has(pid, "SigBlk", signal)) << pid << " blocks " << sigabbrev_np(signal);
            EXPECT_FALSE(status_mask_has(pid, "SigIgn", signal)) << pid << " ignores " << sigabbrev_np(signal);
        }
    }

    ::kill(static_cast<pid_t>(*first), SIGKILL);
    ASSERT_TRUE(wait_until([&] { return served("GET /ferlix/today 200"); }, START_TIMEOUT))
        << read_file(m_user.desktop_log());
    EXPECT_TRUE(logged("host restarted"));
    // While SIGCHLD is ignored the kernel discards ended children, and waiting for one fails
    // instead of giving its status.
    EXPECT_FALSE(logged("cannot poll the Host"));

    ::kill(static_cast<pid_t>(m_child->id()), SIGTERM); // as at logout
    const auto status = shell_end(30s);
    ASSERT_TRUE(status) << "the session's SIGTERM did not end the shell";
    EXPECT_TRUE(status->success()) << platform::exit_status_text(*status);
    // Passes if the pid file is gone or names a process that has ended.
    const auto second = host_pid(m_user);
    EXPECT_FALSE(second && !has_ended(*second)) << "the Host is still running";
}

} // namespace
} // namespace ferlix::test
