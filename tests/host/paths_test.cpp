/*
 * Checks how the host's home, the base directories for resources and the log directory are chosen
 * from environment variables and application directories. The choices build on one another:
 * logs_dir falls back to the home that qel_home finds, and then to the working directory. The
 * paths are compared as text and need not exist.
 */
#include "../platform/test_env.h"

#include "host/logs.h"
#include "host/qel_home.h"
#include "host/resource_dirs.h"

#include <gtest/gtest.h>

namespace ferlix::host {
namespace {

using Path = std::filesystem::path;

TEST(QelHome, VariablesInOrder)
{
    // A variable that is set but empty still counts: an empty QEL_HOME gives an empty path, and an
    // empty HOME gives the relative ".qel". A value that is not valid UTF-8 is passed over as if
    // unset, so HOME "/home/\xff" leads on to USERPROFILE.
    const struct {
        std::optional<std::string> qel_home, home, profile;
        std::optional<std::string> result;
    } cases[] = {
        { "/data/qel", "/home/u", "/profile", "/data/qel" },
        { "", "/home/u", "/profile", "" },
        { "relative/q", std::nullopt, std::nullopt, "relative/q" },
        { std::nullopt, "/home/u", "/profile", "/home/u/.qel" },
        { std::nullopt, "", "/profile", ".qel" },
        { std::nullopt, "/home/\xff", "/profile", "/profile/.qel" },
        { "\xfe", std::nullopt, "/profile", "/profile/.qel" },
        { std::nullopt, std::nullopt, "/profile", "/profile/.qel" },
        { std::nullopt, std::nullopt, std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        test::ScopedEnv env;
        for (auto [name, value] :
            { std::pair { "QEL_HOME", c.qel_home }, { "HOME", c.home }, { "USERPROFILE", c.profile } }) {
            // Unset and empty are different cases here, so a missing value must be removed from
            // the environment and not set to "".
            if (value)
                env.set(name, *value);
            else
                env.unset(name);
        }
        auto home = qel_home();
        if (c.result) {
            ASSERT_TRUE(home) << *c.result;
            EXPECT_EQ(*home, Path(*c.result));
        } else {
            ASSERT_FALSE(home);
            EXPECT_EQ(home.error().message(), "找不到用户主目录");
        }
    }
}

TEST(ResourceBaseDirs, FrameworkDirThenAroundTheExecutable)
{
    const platform::AppDirs dirs {
        .resource_dir = Path("/opt/ferlix"),
        .executable = Path("/opt/ferlix/ferlix-desktop"),
        .app_log_dir = std::unexpected(Error("none")),
    };
    // The ".." parts stay as written and duplicates are kept: "/opt/ferlix" appears once as the
    // resource directory and once as the directory of the executable.
    EXPECT_EQ(resource_base_dirs(dirs),
        (std::vector<Path> { "/opt/ferlix", "/opt/ferlix/../Resources", "/opt/ferlix", "/opt/ferlix/../lib/Ferlix" }));

    const platform::AppDirs no_resource { .resource_dir = std::unexpected(Error("none")),
        .executable = Path("/usr/bin/ferlix-desktop"),
        .app_log_dir = std::unexpected(Error("none")) };
    EXPECT_EQ(resource_base_dirs(no_resource),
        (std::vector<Path> { "/usr/bin/../Resources", "/usr/bin", "/usr/bin/../lib/Ferlix" }));

    const platform::AppDirs nothing { .resource_dir = std::unexpected(Error("none")),
        .executable = std::unexpected(Error("none")),
        .app_log_dir = std::unexpected(Error("none")) };
    EXPECT_TRUE(resource_base_dirs(nothing).empty());

    // A bare file name has no parent directory, so nothing is derived from the executable and the
    // resource directory stands alone.
    const platform::AppDirs bare_name {
        .resource_dir = Path("/r"), .executable = Path("ferlix-desktop"), .app_log_dir = std::unexpected(Error("none"))
    };
    EXPECT_EQ(resource_base_dirs(bare_name), (std::vector<Path> { "/r" }));
}

TEST(LogsDir, AppLogDirThenQelHomeThenWorkingDirectory)
{
    test::ScopedEnv env;
    env.set("QEL_HOME", "/q");
    platform::AppDirs dirs { .resource_dir = std::unexpected(Error("none")),
        .executable = std::unexpected(Error("none")),
        .app_log_dir = Path("/state/ai.ferlix.desktop/logs") };
    EXPECT_EQ(logs_dir(dirs), "/state/ai.ferlix.desktop/logs");
    dirs.app_log_dir = std::unexpected(Error("none"));
    EXPECT_EQ(logs_dir(dirs), "/q/logs");
    // With all three variables gone qel_home fails, which leaves the working directory as the last
    // choice.
    env.unset("QEL_HOME").unset("HOME").unset("USERPROFILE");
    EXPECT_EQ(logs_dir(dirs), "./logs");
}

} // namespace
} // namespace ferlix::host
