#include "desktop.h"

#include <gtest/gtest.h>
#include <thread>

namespace ferlix::test {
namespace {

using namespace std::chrono_literals;

constexpr auto START_TIMEOUT = 90s; // a sanitizer build starts WebKit slowly

// The shell with its boot held in the local seed, before the Host start, so
// the window stays as the start and the test leave it.
class ShellWindow : public ::testing::Test {
protected:
    void SetUp() override { FERLIX_REQUIRE_DISPLAY(); }

    void TearDown() override
    {
        for (auto& child : m_children) {
            (void)child.kill();
            (void)child.wait();
        }
    }

    platform::Child& start(const std::vector<std::string>& args)
    {
        auto child = m_user.start(args, { { "FERLIX_TEST_GATE", gate().string() } });
        EXPECT_TRUE(child) << (child ? "" : child.error().message());
        m_children.push_back(std::move(*child));
        return m_children.back();
    }

    std::filesystem::path gate() const { return m_user.home() / "gate"; }

    // Set-up has run and the boot waits in the seed; nothing but the test
    // can change the window from here on.
    bool boot_held() const { return std::filesystem::exists(gate().string() + ".waiting"); }

    // What is on screen under the main window's name, for a failure message.
    static std::string describe(const std::vector<std::string>& windows)
    {
        std::string out;
        for (const auto& id : windows) {
            out += id + " (pid " + command_output("xdotool getwindowpid " + id + " 2>/dev/null") + ")";
            if (auto g = window_geometry(id))
                out += " " + std::to_string(g->width) + "x" + std::to_string(g->height) + "+" + std::to_string(g->x)
                    + "+" + std::to_string(g->y);
            out += "; ";
        }
        return out;
    }

    ShellUser m_user { { .host_fixture = "host-no-url.sh", .seed_fixture = "seed-gate.sh" } };
    std::vector<platform::Child> m_children;
};

TEST_F(ShellWindow, OpensTheMainWindowOnTheSplashPage)
{
    start({});
    std::vector<std::string> windows;
    ASSERT_TRUE(wait_until(
        [&] {
            windows = visible_windows("Ferlix");
            return windows.size() == 1;
        },
        START_TIMEOUT))
        << "no window titled Ferlix was mapped";
    const auto geometry = window_geometry(windows.front());
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->width, 1280);
    EXPECT_EQ(geometry->height, 840);
    ASSERT_TRUE(wait_until([&] { return boot_held(); }, START_TIMEOUT));
    // Give WebKit a moment to paint the last status before the picture.
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(std::filesystem::exists(screenshot("splash")));
}

TEST_F(ShellWindow, HiddenStartMapsNoWindow)
{
    auto& child = start({ "--hidden" });
    ASSERT_TRUE(wait_until([&] { return boot_held(); }, START_TIMEOUT));
    auto status = child.try_wait();
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->has_value()) << "the hidden shell ended";
    EXPECT_TRUE(visible_windows("Ferlix").empty()) << describe(visible_windows("Ferlix")) << "shell pid " << child.id();
}

TEST_F(ShellWindow, SecondLaunchHandsOverAndBringsTheWindowUp)
{
    start({ "--hidden" });
    ASSERT_TRUE(wait_until([&] { return boot_held(); }, START_TIMEOUT));
    ASSERT_TRUE(visible_windows("Ferlix").empty())
        << describe(visible_windows("Ferlix")) << "shell pid " << m_children.front().id();

    auto second = m_user.start({ "--hidden", "second" });
    ASSERT_TRUE(second);
    auto status = second->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success()) << platform::exit_status_text(*status);

    EXPECT_TRUE(wait_until([] { return visible_windows("Ferlix").size() == 1; }, START_TIMEOUT))
        << "the first instance's window did not come up";
}

} // namespace
} // namespace ferlix::test
