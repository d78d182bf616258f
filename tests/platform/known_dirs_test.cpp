/*
 * Checks the path of the running program and how the per-user log directory is picked from
 * XDG_STATE_HOME and HOME.
 */
#include "test_env.h"

#include "platform/known_dirs.h"

#include <gtest/gtest.h>

namespace ferlix::platform {
namespace {

TEST(KnownDirs, ExecutablePathIsThisTest)
{
    auto exe = executable_path();
    ASSERT_TRUE(exe) << exe.error().message();
    // This is the file name of the test binary, so renaming that binary means changing this line.
    EXPECT_EQ(exe->filename(), "platform_integration_tests");
    EXPECT_TRUE(exe->is_absolute());
}

TEST(KnownDirs, UserLogDirFollowsXdgState)
{
    test::ScopedEnv env;
    env.set("XDG_STATE_HOME", "/state").set("HOME", "/home/u");
    EXPECT_EQ(user_log_dir("ai.ferlix.desktop").value(), "/state/ai.ferlix.desktop/logs");

    env.unset("XDG_STATE_HOME");
    EXPECT_EQ(user_log_dir("ai.ferlix.desktop").value(), "/home/u/.local/state/ai.ferlix.desktop/logs");

    // A relative XDG_STATE_HOME is ignored as if unset, so the path comes from HOME again.
    env.set("XDG_STATE_HOME", "relative/state");
    EXPECT_EQ(user_log_dir("ai.ferlix.desktop").value(), "/home/u/.local/state/ai.ferlix.desktop/logs");

    // With neither variable there is no base to build on, and the result is an error.
    env.unset("XDG_STATE_HOME").unset("HOME");
    EXPECT_FALSE(user_log_dir("ai.ferlix.desktop"));
}

} // namespace
} // namespace ferlix::platform
