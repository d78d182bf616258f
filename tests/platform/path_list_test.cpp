/*
 * Checks joining of Windows paths and the splitting and joining of path lists in both the Windows
 * and the POSIX form. These are plain string functions, so the Windows rules can be tested on
 * other systems.
 */
#include "platform/path_list.h"

#include <gtest/gtest.h>

namespace ferlix::platform {
namespace {

using Entries = std::vector<std::string>;

TEST(WindowsJoin, Table)
{
    // A backslash is added unless the first part is empty, already ends in either slash, or is a
    // bare drive: "C:" gives "C:logs", but "1:" is no drive letter and gets one. The second part
    // is taken as it is, with its slashes and "..".
    const struct {
        const char* first;
        const char* second;
        const char* joined;
    } cases[] = {
        { "C:\\Program Files\\Ferlix", "resources/runtime", "C:\\Program Files\\Ferlix\\resources/runtime" },
        { "C:\\app\\", "../Resources", "C:\\app\\../Resources" },
        { "C:/app/", "node.exe", "C:/app/node.exe" },
        { "C:", "logs", "C:logs" },
        { "", "logs", "logs" },
        { ".", "logs", ".\\logs" },
        { "C:\\Users\\me", ".qel", "C:\\Users\\me\\.qel" },
        { "1:", "x", "1:\\x" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(windows_join(c.first, c.second), c.joined) << c.first << " + " << c.second;
}

TEST(WindowsPathList, SplitRemovesQuotesAndKeepsEmptyEntries)
{
    EXPECT_EQ(split_windows_path_list("C:\\a;C:\\b"), (Entries { "C:\\a", "C:\\b" }));
    // Three semicolons make four entries, the empty ones included.
    EXPECT_EQ(split_windows_path_list("C:\\a;;C:\\b;"), (Entries { "C:\\a", "", "C:\\b", "" }));
    EXPECT_EQ(split_windows_path_list("\"C:\\x;y\";C:\\b"), (Entries { "C:\\x;y", "C:\\b" }));
    // Quotes may start in the middle of an entry; they are dropped and the text around them is
    // joined.
    EXPECT_EQ(split_windows_path_list("C:\\\"quo\"ted"), (Entries { "C:\\quoted" }));
    EXPECT_EQ(split_windows_path_list(""), (Entries { "" }));
}

TEST(WindowsPathList, JoinQuotesSemicolonsAndRefusesQuotes)
{
    // The last entry is empty, hence the trailing semicolon. Only the entry that holds a semicolon
    // is quoted.
    EXPECT_EQ(join_windows_path_list({ "C:\\a", "C:\\x;y", "" }), "C:\\a;\"C:\\x;y\";");
    // An empty list joins to "", which splits back into one empty entry, so that case does not
    // round-trip.
    EXPECT_EQ(join_windows_path_list({}), "");
    EXPECT_EQ(join_windows_path_list({ "C:\\a", "C:\\b\"c" }), std::nullopt);
    // A quoted entry read from PATH survives a round trip as one entry.
    const auto split = split_windows_path_list("C:\\bin;\"D:\\odd;dir\"");
    EXPECT_EQ(join_windows_path_list(split), "C:\\bin;\"D:\\odd;dir\"");
}

TEST(PosixPathList, SplitAndJoin)
{
    EXPECT_EQ(split_posix_path_list("/usr/bin:/bin"), (Entries { "/usr/bin", "/bin" }));
    EXPECT_EQ(split_posix_path_list(":/bin::"), (Entries { "", "/bin", "", "" }));
    EXPECT_EQ(split_posix_path_list(""), (Entries { "" }));
    EXPECT_EQ(join_posix_path_list({ "/a", "", "/b" }), "/a::/b");
    // This form has no quoting, so an entry with a colon cannot be expressed and the whole join is
    // refused. A quote is an ordinary character here.
    EXPECT_EQ(join_posix_path_list({ "/a", "/odd:dir" }), std::nullopt);
    EXPECT_EQ(join_posix_path_list({ "/with \"quote\"" }), "/with \"quote\"");
}

} // namespace
} // namespace ferlix::platform
