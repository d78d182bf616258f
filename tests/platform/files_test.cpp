/*
 * Exercises the file helpers on real files in a temporary directory that each test makes for
 * itself. Links are the recurring theme: the kind tests follow them, while listing and tree
 * removal treat them as entries of their own. Failures are checked as returned errors, some of
 * them down to the system's text and number.
 */
#include "support/temp_dir.h"

#include "platform/file.h"
#include "platform/files.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ferlix::platform {
namespace {

using test::TempDir;

TEST(Files, TestsFollowLinksAndFailOnBrokenOnes)
{
    TempDir dir;
    dir.write("real/file.txt", "x");
    std::filesystem::create_directory_symlink(dir / "real", dir / "dir-link");
    std::filesystem::create_symlink(dir / "real/file.txt", dir / "file-link");
    // The target is never created, so this link leads nowhere and is neither a file nor a
    // directory.
    std::filesystem::create_symlink(dir / "missing", dir / "broken");
    EXPECT_TRUE(platform::is_file(dir / "file-link"));
    EXPECT_TRUE(platform::is_directory(dir / "dir-link"));
    EXPECT_FALSE(platform::is_file(dir / "broken"));
    EXPECT_FALSE(platform::is_directory(dir / "broken"));
    EXPECT_FALSE(platform::is_file(dir / "real"));
    EXPECT_FALSE(platform::is_directory(dir / "real/file.txt"));
}

TEST(Files, ReadTextRefusesInvalidUtf8)
{
    TempDir dir;
    dir.write("good", "数据\n");
    // The byte c3 opens a two-byte sequence, but "(" cannot continue it, so the text is invalid.
    // read_file still returns those bytes, since only the text reader checks them.
    dir.write("bad", "a\xc3(");
    EXPECT_EQ(platform::read_text_file(dir / "good").value(), "数据\n");
    EXPECT_FALSE(platform::read_text_file(dir / "bad"));
    EXPECT_EQ(platform::read_file(dir / "bad").value(), "a\xc3(");
    auto missing = platform::read_file(dir / "none");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
    EXPECT_EQ(missing.error().os_code(), 2);
}

TEST(Files, OpenAppendCreatesAndNeverTruncates)
{
    TempDir dir;
    const auto path = dir / "log";
    dir.write("log", "old\n");
    {
        // Both handles are open before either writes. Without append mode each would write from
        // its own offset 0, and "two" would land on top of "one" and "old".
        auto first = File::open_append(path);
        auto second = File::open_append(path);
        ASSERT_TRUE(first && second);
        ASSERT_TRUE(first->write_all("one\n"));
        ASSERT_TRUE(second->write_all("two\n"));
    }
    EXPECT_EQ(test::read_file(path), "old\none\ntwo\n");
    // Only the file itself is created, not a missing parent directory.
    EXPECT_FALSE(File::open_append(dir / "no-such-dir/log"));
}

TEST(Files, ListingReportsKindsWithoutFollowingLinks)
{
    TempDir dir;
    dir.write("d/sub/f", "x");
    dir.write("d/file", "x");
    std::filesystem::create_directory_symlink(dir / "d/sub", dir / "d/link-to-dir");
    std::filesystem::create_symlink(dir / "d/file", dir / "d/link-to-file");
    auto entries = platform::list_directory(dir / "d");
    ASSERT_TRUE(entries);
    std::vector<std::pair<std::string, EntryKind>> seen;
    for (const auto& e : *entries)
        seen.emplace_back(e.name.string(), e.kind);
    // Directory order is not fixed, so the pairs are sorted by name before they are compared.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen,
        (std::vector<std::pair<std::string, EntryKind>> { { "file", EntryKind::File },
            { "link-to-dir", EntryKind::Link }, { "link-to-file", EntryKind::Link },
            { "sub", EntryKind::Directory } }));
    EXPECT_FALSE(platform::list_directory(dir / "missing"));
}

TEST(Files, CopyReplacesTargetAndKeepsModeBits)
{
    TempDir dir;
    const auto source = dir.write("tool", std::string(200000, 'z'));
    ::chmod(source.c_str(), 0755);
    // The old target is longer than the source, 300000 bytes against 200000, so a copy that did
    // not truncate would leave a tail of q.
    dir.write("target", std::string(300000, 'q'));
    ASSERT_TRUE(platform::copy_file(source, dir / "target"));
    EXPECT_EQ(test::read_file(dir / "target"), std::string(200000, 'z'));
    struct stat st;
    ASSERT_EQ(::stat((dir / "target").c_str(), &st), 0);
    // The mask drops the file type and leaves the nine permission bits, which must be those set on
    // the source.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST(Files, CopyOfSomethingUnreadableFails)
{
    TempDir dir;
    // A socket cannot be opened as a file, even by root.
    const auto socket_path = dir / "sock";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    // Binding is what creates the socket's entry in the directory.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    auto copied = platform::copy_file(socket_path, dir / "copy");
    ::close(fd);
    ASSERT_FALSE(copied);
    // Only the form of the text is checked, not which error number the system gives.
    EXPECT_NE(copied.error().message().find("(os error"), std::string::npos) << copied.error().message();
    EXPECT_FALSE(platform::copy_file(dir / "missing", dir / "copy2"));
}

TEST(Files, WriteRemoveRename)
{
    TempDir dir;
    ASSERT_TRUE(platform::create_directories(dir / "a/b/c"));
    ASSERT_TRUE(platform::write_file(dir / "a/b/c/f", "long content"));
    // The second text is shorter, so leftovers of "long content" would show if the file were not
    // truncated.
    ASSERT_TRUE(platform::write_file(dir / "a/b/c/f", "short"));
    EXPECT_EQ(test::read_file(dir / "a/b/c/f"), "short");
    // The link is made before its target exists; the next line creates the target. The tree then
    // holds a link to a directory outside it, and removing the tree must delete the link and leave
    // "keep" alone.
    std::filesystem::create_directory_symlink(dir / "outside", dir / "a/link");
    dir.write("outside/keep", "k");
    ASSERT_TRUE(platform::rename_path(dir / "a", dir / "renamed"));
    ASSERT_TRUE(platform::remove_tree(dir / "renamed"));
    EXPECT_FALSE(std::filesystem::exists(dir / "renamed"));
    EXPECT_EQ(test::read_file(dir / "outside/keep"), "k");
    // A missing path is fine for remove_tree, whose goal is already met, but an error for
    // remove_file.
    EXPECT_TRUE(platform::remove_tree(dir / "never-there"));
    EXPECT_FALSE(platform::remove_file(dir / "never-there"));
}

} // namespace
} // namespace ferlix::platform
