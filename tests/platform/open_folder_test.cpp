/*
 * Puts a fake xdg-open on the search path, opens a folder, and checks the one argument the script
 * recorded.
 */
#include "support/temp_dir.h"
#include "test_env.h"

#include "platform/open_folder.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace ferlix::platform {
namespace {

using namespace std::chrono_literals;

TEST(OpenFolder, StartsTheExplorerWithoutWaiting)
{
    test::TempDir dir;
    // A stand-in explorer found on the search path, recording what it was given.
    const auto fake = dir.write(
        "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.tmp\"\nmv \"$0.args.tmp\" \"$0.args\"\n");
    ::chmod(fake.c_str(), 0755);
    test::ScopedEnv env;
    // The system directories stay in the list because the script itself needs mv.
    env.set("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
    ASSERT_TRUE(open_folder(dir / "logs dir"));
    // Polls for up to 5 seconds, 500 times 10 ms. The script renames its finished file into place,
    // so once the name exists the content is complete.
    for (int i = 0; i < 500 && !std::filesystem::exists(dir / "bin/xdg-open.args"); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(test::read_file(dir / "bin/xdg-open.args"), (dir / "logs dir").string() + "\n");

    // No xdg-open can be found here, so the start itself fails.
    env.set("PATH", (dir / "empty").string());
    EXPECT_FALSE(open_folder(dir.path()));
}

} // namespace
} // namespace ferlix::platform
