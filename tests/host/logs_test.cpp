#include "host_test_support.h"
#include "support/temp_dir.h"

#include "host/logs.h"

#include <gtest/gtest.h>

namespace ferlix::host {
namespace {

using test::read_file;
using test::TempDir;

TEST(Logs, DesktopLogAppendsLinesAndSurvivesADeletedDirectory)
{
    TempDir dir;
    const auto dirs = test::app_dirs_with_logs(dir / "state/logs");
    append_desktop_log(dirs, "first");
    append_desktop_log(dirs, "two\nlines");
    EXPECT_EQ(read_file(dir / "state/logs/ferlix-desktop.log"), "first\ntwo\nlines\n");

    std::filesystem::remove_all(dir / "state");
    append_desktop_log(dirs, "after the directory went");
    EXPECT_EQ(read_file(dir / "state/logs/ferlix-desktop.log"), "after the directory went\n");
}

TEST(Logs, OpenLogAppendSharesOneFile)
{
    TempDir dir;
    const auto dirs = test::app_dirs_with_logs(dir / "logs");
    auto first = open_log_append(dirs, "ferlix-seed.log");
    auto second = open_log_append(dirs, "ferlix-seed.log");
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->write_all("a\n"));
    ASSERT_TRUE(second->write_all("b\n"));
    ASSERT_TRUE(first->write_all("c\n"));
    EXPECT_EQ(read_file(dir / "logs/ferlix-seed.log"), "a\nb\nc\n");
}

TEST(Logs, FailuresAreReportedOrSwallowed)
{
    TempDir dir;
    dir.write("not-a-dir", "x");
    const auto dirs = test::app_dirs_with_logs(dir / "not-a-dir/logs");
    auto opened = open_log_append(dirs, "ferlix-web.err.log");
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().message().find("(os error"), std::string::npos) << opened.error().message();
    append_desktop_log(dirs, "lost"); // must not throw or crash
    EXPECT_EQ(read_file(dir / "not-a-dir"), "x");
}

} // namespace
} // namespace ferlix::host
