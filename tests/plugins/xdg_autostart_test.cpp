// The XDG launch-at-login entry on real files in a temporary config home.

#include "support/temp_dir.h"

#include "framework/headless/headless_backend.h"
#include "platform/process.h"
#include "plugins/autostart/desktop_entry.h"
#include "plugins/autostart/xdg_autostart.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace ferlix::plugins {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> HIDDEN { "--hidden" };

class XdgAutostartTest : public ::testing::Test {
protected:
    // The config home is passed in, so these tests write below the temporary directory and not
    // into the user's own autostart folder.
    XdgAutostart manager(fs::path executable = "/opt/ferlix/ferlix-desktop")
    {
        return XdgAutostart(
            { .app_name = "Ferlix", .executable = std::move(executable), .args = HIDDEN }, m_config.path());
    }
    fs::path entry() const { return m_config / "autostart" / "Ferlix.desktop"; }

    test::TempDir m_config;
};

TEST_F(XdgAutostartTest, EnableDisableAndIsEnabled)
{
    auto autostart = manager();
    EXPECT_EQ(autostart.is_enabled(), false);
    ASSERT_TRUE(autostart.enable());
    EXPECT_EQ(test::read_file(entry()),
        "[Desktop Entry]\nType=Application\nName=Ferlix\nExec=\"/opt/ferlix/ferlix-desktop\" --hidden\n");
    EXPECT_EQ(autostart.is_enabled(), true);
    // Written through a sibling that is gone afterwards.
    EXPECT_EQ(std::distance(fs::directory_iterator(entry().parent_path()), fs::directory_iterator {}), 1);

    ASSERT_TRUE(autostart.disable());
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_EQ(autostart.is_enabled(), false);
    // Disabling twice must succeed, since the caller wants the entry gone and it is.
    EXPECT_TRUE(autostart.disable()) << "a missing entry counts as disabled";
}

TEST_F(XdgAutostartTest, SwitchedOffEntryAnswersFalseUntilEnabledAgain)
{
    for (const char* off : { "Hidden=true", "X-GNOME-Autostart-enabled=false" }) {
        auto autostart = manager();
        ASSERT_TRUE(autostart.enable());
        // The stream is a temporary that closes at the end of this statement, so the added line is
        // on disk before is_enabled() reads the file.
        std::ofstream(entry(), std::ios::app) << off << "\n";
        EXPECT_EQ(autostart.is_enabled(), false) << off;
        ASSERT_TRUE(autostart.enable());
        EXPECT_EQ(autostart.is_enabled(), true) << off;
        // enable() has to write the file anew; adding to it or keeping unknown lines would leave
        // the entry switched off.
        EXPECT_EQ(test::read_file(entry()).find(off), std::string::npos) << off;
    }
}

TEST_F(XdgAutostartTest, EntriesThatAreNotOursAnswerFalse)
{
    // One reason each: another program, a type other than Application, no Exec line, a quote that
    // is never closed, and no entry group at all. None of them is an error; the answer is just
    // false.
    const std::vector<std::string> files {
        "[Desktop Entry]\nType=Application\nName=Ferlix\nExec=\"/opt/other/ferlix-desktop\" --hidden\n",
        "[Desktop Entry]\nType=Link\nName=Ferlix\nExec=\"/opt/ferlix/ferlix-desktop\" --hidden\n",
        "[Desktop Entry]\nType=Application\nName=Ferlix\n",
        "[Desktop Entry]\nType=Application\nExec=\"/opt/ferlix/ferlix-desktop --hidden\n",
        "not an entry at all\n",
    };
    auto autostart = manager();
    for (const auto& text : files) {
        m_config.write("autostart/Ferlix.desktop", text);
        EXPECT_EQ(autostart.is_enabled(), false) << text;
    }
    // The counterpart that must be accepted. It lacks the quotes and the --hidden argument, so
    // neither is needed for a match, and "Hidden=false" does not switch the entry off.
    m_config.write("autostart/Ferlix.desktop",
        "[Desktop Entry]\nType=Application\nName=Ferlix\nExec=/opt/ferlix/ferlix-desktop\nHidden=false\n");
    EXPECT_EQ(autostart.is_enabled(), true) << "an unquoted program of ours";
}

TEST_F(XdgAutostartTest, PathWithBlanksAndSpecialsRoundTrips)
{
    // Covers the characters with a meaning in an Exec line: blank, $, double quote, %, backquote
    // and backslash. The program need not exist, because enabling only writes its path.
    const fs::path exe = m_config / "My Apps" / "Fer$lix \"100%\" `x` \\ here" / "ferlix-desktop";
    auto autostart = manager(exe);
    ASSERT_TRUE(autostart.enable());
    EXPECT_EQ(autostart.is_enabled(), true);

    auto keys = read_desktop_entry(test::read_file(entry()));
    ASSERT_TRUE(keys);
    // Two layers are undone in the reverse order of writing: first the escapes of the file's
    // string values, then the quoting of the command line. A $ stands in the file as \\$, becomes
    // \$ after the first step and $ after the second.
    EXPECT_EQ(split_exec(unescape_value(keys->at("Exec"))).value_or(std::vector<std::string> {}),
        (std::vector<std::string> { exe.string(), "--hidden" }));
}

// A launcher that is not ours reads the entry and starts the executable with
// "--hidden", however odd its path.
TEST_F(XdgAutostartTest, DesktopLauncherStartsTheExecutableWithHidden)
{
    const fs::path dir = m_config / "My Apps" / "it's $HOME";
    const fs::path exe = dir / "ferlix desktop";
    const fs::path out = m_config / "started";
    fs::create_directories(dir);
    // The script writes its own path and each argument on a line of their own. It writes to a
    // ".tmp" file and renames it at the end, so the wait below never sees a half-written result.
    std::ofstream(exe) << "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > '" << out.string()
                       << ".tmp' && mv '" << out.string() << ".tmp' '" << out.string() << "'\n";
    // The file needs the execute right to be started. The stream above is already closed, which
    // matters because Linux refuses to run a file that is open for writing.
    fs::permissions(exe, fs::perms::owner_all);

    auto autostart = manager(exe);
    ASSERT_TRUE(autostart.enable());
    auto launch = platform::Command("gio").arg("launch").arg(entry()).spawn();
    if (!launch)
        GTEST_SKIP() << "gio (Debian libglib2.0-bin) is not installed";
    // If waiting itself fails, the status is replaced by one for a killed process, so it cannot
    // count as success.
    ASSERT_TRUE(launch->wait().value_or(platform::ExitStatus::signaled(9)).success());
    // The launcher can return before the program has finished, so this polls for the file, at most
    // 6000 times 5 ms, about 30 seconds.
    for (int i = 0; i < 6000 && !fs::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(test::read_file(out), exe.string() + "\n--hidden\n");
}

TEST(XdgAutostartEnvironment, ConfigHomeComesFromTheEnvironment)
{
    test::TempDir home;
    const char* saved_xdg = std::getenv("XDG_CONFIG_HOME");
    const char* saved_home = std::getenv("HOME");
    // Copied into strings because the pointers from getenv may no longer be valid after setenv or
    // unsetenv.
    const std::optional<std::string> xdg = saved_xdg ? std::optional<std::string>(saved_xdg) : std::nullopt;
    const std::optional<std::string> home_value = saved_home ? std::optional<std::string>(saved_home) : std::nullopt;

    // Built once, before the variables change, yet each entry_path() below must follow the current
    // values. The environment is therefore read on each call.
    XdgAutostart autostart({ .app_name = "Ferlix", .executable = "/x", .args = HIDDEN });
    ::setenv("XDG_CONFIG_HOME", (home / "cfg").c_str(), 1);
    EXPECT_EQ(autostart.entry_path().value_or(""), home / "cfg" / "autostart" / "Ferlix.desktop");
    ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    ::setenv("HOME", home.path().c_str(), 1);
    EXPECT_EQ(autostart.entry_path().value_or(""), home / ".config" / "autostart" / "Ferlix.desktop");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    // With neither variable there is no place for the entry, and the answer is an error and not a
    // relative path.
    EXPECT_FALSE(autostart.entry_path().has_value());

    // A variable that was not set before is removed again and not set to an empty text, so later
    // tests in this process find the environment as it was.
    xdg ? ::setenv("XDG_CONFIG_HOME", xdg->c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
    home_value ? ::setenv("HOME", home_value->c_str(), 1) : ::unsetenv("HOME");
}

TEST(AutostartPlugin, RegistersAManagerForTheRunningExecutable)
{
    test::TempDir config;
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::optional<std::string> xdg = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);

    fw::Context context;
    context.config.product_name = "Ferlix";
    context.config.identifier = "ai.ferlix.autostart-test";
    fw::Builder builder;
    builder.plugin(std::make_unique<Autostart>(HIDDEN));
    builder.backend(std::make_unique<fw::HeadlessBackend>());
    auto app = builder.build(std::move(context));
    ASSERT_TRUE(app) << app.error().message();
    // Building the app only registers the manager; nothing may be written until someone calls
    // enable().
    EXPECT_FALSE(fs::exists(config / "autostart")) << "set-up wrote something";

    auto manager = app->state().try_get<AutostartManager>();
    ASSERT_TRUE(manager);
    ASSERT_TRUE(manager->enable());
    const auto text = test::read_file(config / "autostart" / "Ferlix.desktop");
    // /proc/self/exe points to the running test program, so this shows that the plugin found the
    // executable by itself.
    EXPECT_NE(text.find("Exec=\"" + fs::read_symlink("/proc/self/exe").string() + "\" --hidden\n"), std::string::npos)
        << text;
    EXPECT_EQ(manager->is_enabled(), true);

    xdg ? ::setenv("XDG_CONFIG_HOME", xdg->c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
}

} // namespace
} // namespace ferlix::plugins
