/*
 * Checks the one-call desktop log and the log handles a caller keeps open, including what both do
 * when the log directory cannot be made. Each test points the application directories at a folder
 * inside its own temporary directory, writes through the host functions and reads the file back
 * from disk.
 */
#include "host_test_support.h"
#include "support/temp_dir.h"

#include "host/logs.h"

#include <gtest/gtest.h>
#include <sstream>
#include <thread>
#include <vector>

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

    // The earlier calls created the directory, so this one has to create it again. An open handle
    // or a remembered "already created" state kept between calls would lose the line.
    std::filesystem::remove_all(dir / "state");
    append_desktop_log(dirs, "after the directory went");
    EXPECT_EQ(read_file(dir / "state/logs/ferlix-desktop.log"), "after the directory went\n");
}

TEST(Logs, LinesOfConcurrentCallersStayWhole)
{
    TempDir dir;
    const auto dirs = test::app_dirs_with_logs(dir / "logs");
    constexpr int threads = 8;
    constexpr int lines = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < lines; ++i)
                host::append_desktop_log(dirs, "thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    for (auto& writer : writers)
        writer.join();
    std::istringstream log(test::read_file(dir / "logs" / "ferlix-desktop.log"));
    int count = 0;
    // A second "thread" after the start of the line means that the text of two callers ran
    // together.
    for (std::string line; std::getline(log, line); ++count)
        ASSERT_TRUE(line.starts_with("thread ") && line.find("thread", 1) == std::string::npos) << line;
    // 8 writers with 200 lines each must give 1600; a smaller count means lost lines.
    EXPECT_EQ(count, threads * lines);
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
    // Both handles were open before the first write. With a private file offset, b would have
    // overwritten a, so the expected text needs each write to land at the current end.
    ASSERT_TRUE(first->write_all("c\n"));
    EXPECT_EQ(read_file(dir / "logs/ferlix-seed.log"), "a\nb\nc\n");
}

TEST(Logs, FailuresAreReportedOrSwallowed)
{
    TempDir dir;
    // A plain file stands where a parent directory is needed, so the log directory cannot be
    // created.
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
