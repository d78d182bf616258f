// The real binary on a desktop of the test's own (its own Xvfb display and
// D-Bus bus), where the test decides whether there is a notification area:
// how a close request ends, what a start prints, how private the web view's
// stores are.

#include "desktop.h"
#include "support/private_desktop.h"

#include <array>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ferlix::test {
namespace {

using namespace std::chrono_literals;

constexpr auto START_TIMEOUT = 120s; // a sanitizer build starts WebKit and Node slowly

// The tray icon, embedded and on screen.
std::optional<XGeometry> shown_tray_icon()
{
    for (const auto& id : find_windows("--onlyvisible --name '^Ferlix$'")) {
        auto g = window_geometry(id);
        if (g && g->width <= 64 && g->height <= 64)
            return g;
    }
    return std::nullopt;
}

bool tray_icon_shown()
{
    return shown_tray_icon().has_value();
}

class Desktop : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_desktop.error().empty()) << m_desktop.error(); }

    void TearDown() override
    {
        if (m_child) {
            (void)m_child->kill();
            (void)m_child->wait();
        }
        if (!m_user)
            return;
        if (auto pid = host_pid(*m_user))
            ::kill(static_cast<pid_t>(*pid), SIGKILL);
    }

    void start(ShellUser::Options options = {}, const std::vector<std::pair<std::string, std::string>>& env = {})
    {
        m_user.emplace(std::move(options));
        auto environment = env;
        // Nothing on this bus answers for accessibility.
        environment.emplace_back("NO_AT_BRIDGE", "1");
        auto child = m_user->start({}, environment);
        ASSERT_TRUE(child) << child.error().message();
        m_child.emplace(std::move(*child));
    }

    // The window is up and the boot has recorded a Host.
    void wait_for_window_and_host()
    {
        ASSERT_TRUE(wait_until([] { return visible_windows("Ferlix").size() == 1; }, START_TIMEOUT))
            << "no window titled Ferlix was mapped";
        ASSERT_TRUE(wait_until([&] { return host_pid(*m_user).has_value(); }, START_TIMEOUT))
            << read_file(m_user->desktop_log());
    }

    // The boot is done showing pages: the development Host served the chat
    // page, which the boot shows the window for.
    void wait_for_boot()
    {
        wait_for_window_and_host();
        ASSERT_TRUE(wait_until(
            [&] { return file_contains(m_user->home() / "access.log", "GET /ferlix/chat 200"); }, START_TIMEOUT))
            << read_file(m_user->desktop_log());
    }

    void send_close() { run_command(SEND_CLOSE, { visible_windows("Ferlix").front() }); }

    std::optional<platform::ExitStatus> wait_exit(std::chrono::milliseconds timeout)
    {
        std::optional<platform::ExitStatus> status;
        wait_until(
            [&] {
                auto polled = m_child->try_wait();
                if (polled && polled->has_value())
                    status = **polled;
                return status.has_value();
            },
            timeout);
        if (status)
            m_child.reset();
        return status;
    }

    PrivateDesktop m_desktop;
    // ShellUser is made per start: its options decide the runtime.
    std::optional<ShellUser> m_user;
    std::optional<platform::Child> m_child;
};

TEST_F(Desktop, WithoutANotificationAreaClosingTheWindowStopsTheHostAndEndsTheShell)
{
    start();
    wait_for_boot();
    const auto host = *host_pid(*m_user);
    ASSERT_FALSE(tray_icon_shown());

    send_close();
    const auto status = wait_exit(30s);
    ASSERT_TRUE(status) << "the close left the shell running with no way to quit it";
    EXPECT_TRUE(status->success()) << platform::exit_status_text(*status);
    EXPECT_FALSE(process_alive(host)) << "the Host is still running";
    EXPECT_FALSE(std::filesystem::exists(m_user->pid_file()));
    EXPECT_TRUE(file_contains(m_user->desktop_log(), "no notification area: closing the window quits\n"));
}

TEST_F(Desktop, APanelStartingAfterTheShellTakesTheCloseBackToHiding)
{
    start();
    wait_for_boot();
    ASSERT_TRUE(m_desktop.start_tray());
    ASSERT_TRUE(wait_until(tray_icon_shown, 30s)) << "the icon did not come into the new tray";

    send_close();
    ASSERT_TRUE(wait_until([] { return visible_windows("Ferlix").empty(); }, 20s))
        << "the close did not hide it; " << m_desktop.state() << "\n"
        << read_file(m_user->desktop_log());
    EXPECT_FALSE(wait_exit(0ms)) << "closing the window ended the shell";
    EXPECT_TRUE(process_alive(*host_pid(*m_user)));
}

// Every start used to print "Gdk-CRITICAL ... gdk_window_thaw_toplevel_updates"
// once its tray icon was embedded. Criticals are fatal here.
TEST_F(Desktop, StartsWithATrayPrintNoCriticals)
{
    ASSERT_TRUE(m_desktop.start_tray());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("start " + std::to_string(round + 1));
        start({ .host_fixture = "host-no-url.sh", .capture_stderr = true }, { { "G_DEBUG", "fatal-criticals" } });
        wait_for_window_and_host();
        ASSERT_TRUE(wait_until(tray_icon_shown, 30s)) << "the icon did not come into the tray";
        // A menu that opens on a click means the shell has handled every
        // event before it, the icon's map among them.
        const auto own_windows = [] { return find_windows("--onlyvisible --class '^ferlix-desktop$'").size(); };
        const auto before = own_windows();
        const auto icon = shown_tray_icon();
        ASSERT_TRUE(icon);
        run_command("xdotool",
            { "mousemove", std::to_string(icon->x + icon->width / 2), std::to_string(icon->y + icon->height / 2),
                "click", "1" });
        ASSERT_TRUE(wait_until([&] { return own_windows() > before; }, 20s)) << "a click showed no menu";
        run_command("xdotool", { "key", "Escape" });

        ::kill(static_cast<pid_t>(m_child->id()), SIGTERM);
        const auto status = wait_exit(30s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->success()) << platform::exit_status_text(*status);
        const auto err = read_file(m_user->stderr_log());
        EXPECT_EQ(err.find("CRITICAL"), std::string::npos) << err;
        ASSERT_TRUE(wait_until([] { return visible_windows("Ferlix").empty() && !tray_icon_shown(); }, 20s));
    }
}

TEST_F(Desktop, TheWebViewKeepsItsStoresToTheUser)
{
    namespace fs = std::filesystem;
    // Left open by an earlier version.
    m_user.emplace();
    for (const auto* dir : { "cache/ai.ferlix.desktop", "data/ai.ferlix.desktop/webkit" }) {
        fs::create_directories(m_user->home() / dir);
        fs::permissions(m_user->home() / dir,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read
                | fs::perms::others_exec);
    }
    auto child = m_user->start({}, { { "NO_AT_BRIDGE", "1" } });
    ASSERT_TRUE(child);
    m_child.emplace(std::move(*child));
    // The Host's pages, sign-in URL first, went through the web view.
    ASSERT_TRUE(
        wait_until([&] { return file_contains(m_user->home() / "access.log", "GET /ferlix/chat 200"); }, START_TIMEOUT))
        << read_file(m_user->desktop_log());
    for (const auto* root : { "cache", "data" }) {
        for (const auto* dir : { "ai.ferlix.desktop", "ai.ferlix.desktop/webkit", "ai.ferlix.desktop/webkit/main" }) {
            const auto path = m_user->home() / root / dir;
            struct stat st { };
            ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
            EXPECT_EQ(st.st_mode & 07777, 0700U) << path;
        }
    }
    // WebKit keeps its stores inside them.
    EXPECT_TRUE(fs::is_directory(m_user->home() / "cache/ai.ferlix.desktop/webkit/main/WebKitCache"));
    EXPECT_FALSE(fs::is_empty(m_user->home() / "data/ai.ferlix.desktop/webkit/main"));
}

} // namespace
} // namespace ferlix::test
