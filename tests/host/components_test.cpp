/*
 * Drives ensure_components against a small runtime tree in a temporary directory and compares
 * whole trees, names and contents, with what an install should hold. The rule at the centre is
 * that the marker .runtime.json stands only beside a complete copy, so a matching marker lets a
 * later call skip the work. Errors are provoked inside the test process, while kills and a file
 * size limit strike a helper process that performs one install. The kill tests draw random delays,
 * so their rounds differ from run to run.
 */
#include "support/temp_dir.h"

#include "host/components.h"
#include "host/copy_dir.h"
#include "platform/files.h"
#include "platform/process.h"

#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace ferlix::host {
namespace {

using Path = std::filesystem::path;
using test::read_file;
using test::TempDir;

// Every regular file under `root` with its content; links are listed as such.
std::map<std::string, std::string> snapshot(const Path& root)
{
    std::map<std::string, std::string> files;
    // The iterator does not descend into linked directories by default, so a link shows up as one
    // entry and nothing behind it is listed.
    for (auto it = std::filesystem::recursive_directory_iterator(root);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        const auto relative = it->path().lexically_relative(root).string();
        // This test has to come first: is_regular_file and is_directory follow links and would
        // report the target's type instead.
        if (it->is_symlink())
            files[relative] = "<link>";
        else if (it->is_regular_file())
            files[relative] = read_file(it->path());
        else if (it->is_directory())
            files[relative + "/"] = "";
    }
    return files;
}

// Gives each test a runtime tree of three files at different depths and an install path whose
// parents do not exist yet. The manifest text lives in m_paths alone and not in the source tree,
// so a test changes the wanted version by assigning runtime_json.
class Components : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_paths.components_dir = m_dir / "runtime/ferlix";
        m_paths.runtime_json = "{\"ferlix\": \"0.3.0\"}\n";
        m_dir.write("runtime/ferlix/plugins/hello/plugin.json", "{\"id\":\"hello\"}");
        m_dir.write("runtime/ferlix/desktop/scripts/seed-kernel.mjs", "// seed\n");
        m_dir.write("runtime/ferlix/deep/a/b/c/d/e/f.txt", "deep");
        m_install = m_dir / "qel/ferlix-app/0.3.0";
    }

    // Reads the source tree at the moment of the call, so files a test adds beforehand are part of
    // the expectation. The marker is added by hand because it comes from the manifest text, not
    // from a source file.
    std::map<std::string, std::string> expected_install()
    {
        auto files = snapshot(m_paths.components_dir);
        files[".runtime.json"] = m_paths.runtime_json;
        return files;
    }

    TempDir m_dir;
    RuntimePaths m_paths;
    Path m_install;
};

TEST_F(Components, FreshInstallCopiesTreeAndMarker)
{
    ASSERT_TRUE(ensure_components(m_paths, m_install));
    EXPECT_EQ(snapshot(m_install), expected_install());
    EXPECT_FALSE(std::filesystem::exists(staging_path(m_install)));
}

TEST_F(Components, UnchangedManifestCopiesNothing)
{
    ASSERT_TRUE(ensure_components(m_paths, m_install));
    // One file is added on each side: a reinstall would drop local-data and bring in new-file, so
    // either change would give away a copy that should not have run.
    m_dir.write("qel/ferlix-app/0.3.0/local-data", "kept");
    m_dir.write("runtime/ferlix/new-file", "not copied");
    ASSERT_TRUE(ensure_components(m_paths, m_install));
    EXPECT_EQ(read_file(m_install / "local-data"), "kept");
    EXPECT_FALSE(std::filesystem::exists(m_install / "new-file"));
}

TEST_F(Components, ChangedOrMissingMarkerReinstalls)
{
    // The first three rows spoil the marker, the last two leave it intact and spoil the plugins
    // directory. The first row drops just the blank after the colon, which shows that the text is
    // compared and not the parsed version.
    const struct {
        const char* name;
        std::function<void(const Path&)> damage;
    } cases[] = {
        { "white space differs",
            [](const Path& dir) { platform::write_file(dir / ".runtime.json", "{\"ferlix\":\"0.3.0\"}\n"); } },
        { "marker missing", [](const Path& dir) { std::filesystem::remove(dir / ".runtime.json"); } },
        { "marker not UTF-8", [](const Path& dir) { platform::write_file(dir / ".runtime.json", "\xff"); } },
        { "plugins missing", [](const Path& dir) { std::filesystem::remove_all(dir / "plugins"); } },
        { "plugins is a file",
            [](const Path& dir) {
                std::filesystem::remove_all(dir / "plugins");
                platform::write_file(dir / "plugins", "");
            } },
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(ensure_components(m_paths, m_install)) << c.name;
        // The stale file exists in no source, so the full comparison below passes only if the old
        // tree was replaced and not merged with the new one.
        m_dir.write("qel/ferlix-app/0.3.0/stale", "from before");
        c.damage(m_install);
        ASSERT_TRUE(ensure_components(m_paths, m_install)) << c.name;
        EXPECT_EQ(snapshot(m_install), expected_install()) << c.name;
    }
}

TEST_F(Components, LeftoverStagingIsRemovedFirst)
{
    // 0.3.partial is the staging name of 0.3.0. The leftover even carries a matching marker, yet
    // its content must not be taken over as a finished copy.
    m_dir.write("qel/ferlix-app/0.3.partial/half-copied", "junk");
    m_dir.write("qel/ferlix-app/0.3.partial/.runtime.json", m_paths.runtime_json);
    ASSERT_TRUE(ensure_components(m_paths, m_install));
    EXPECT_EQ(snapshot(m_install), expected_install());
    EXPECT_FALSE(std::filesystem::exists(m_dir / "qel/ferlix-app/0.3.partial"));
}

TEST_F(Components, LinksAreSkippedAndSubdirectoryFilesCopied)
{
    m_dir.write("outside/secret", "s");
    std::filesystem::create_symlink(m_dir / "outside/secret", m_paths.components_dir / "file-link");
    std::filesystem::create_directory_symlink(m_dir / "outside", m_paths.components_dir / "plugins/dir-link");
    ASSERT_TRUE(ensure_components(m_paths, m_install));
    // symlink_status looks at the link itself. A plain exists would follow it and report a
    // dangling link as absent.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(m_install / "file-link")));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(m_install / "plugins/dir-link")));
    EXPECT_EQ(read_file(m_install / "deep/a/b/c/d/e/f.txt"), "deep");
}

TEST_F(Components, UnreadableComponentFileKeepsTheEarlierInstall)
{
    ASSERT_TRUE(ensure_components(m_paths, m_install));
    // Taken before the failing call, so that the old install can be compared entry by entry
    // afterwards.
    const auto before = snapshot(m_install);

    // A socket cannot be opened for reading, not even by root.
    const Path socket_path = m_paths.components_dir / "plugins/unreadable";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    // Binding creates the socket file in the source tree, which is what the copy runs into. The
    // path must fit into the fixed sun_path array.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Without a new manifest the standing marker would still match and the call would return
    // before copying anything.
    m_paths.runtime_json = "{\"ferlix\": \"0.3.0\", \"build\": 2}";

    auto result = ensure_components(m_paths, m_install);
    ::close(fd);
    ASSERT_FALSE(result);
    // rfind with position 0 matches only at the start, so this checks the prefix; the system's own
    // error text follows it.
    EXPECT_EQ(result.error().message().rfind("复制Ferlix组件失败：", 0), 0u) << result.error().message();
    EXPECT_NE(result.error().message().find("(os error"), std::string::npos);
    EXPECT_EQ(snapshot(m_install), before);
    // The staging directory may remain after a failure, but without a marker.
    EXPECT_FALSE(std::filesystem::exists(staging_path(m_install) / ".runtime.json"));
}

TEST_F(Components, InstallDirOutsideFerlixAppIsRefusedWithoutTouchingIt)
{
    m_dir.write("victim/keep", "k");
    m_dir.write("qel/ferlix-app/host.pid", "4242 41739\n");
    // In turn: a parent that is not ferlix-app, a way out through "..", ferlix-app itself, a
    // staging name, and the pid file that lives beside the installs.
    for (const Path& target : { m_dir / "victim", m_dir / "qel/ferlix-app/../victim", m_dir / "qel/ferlix-app/.",
             m_dir / "qel/ferlix-app/0.3.partial", m_dir / "qel/ferlix-app/host.pid" }) {
        auto result = ensure_components(m_paths, target);
        ASSERT_FALSE(result) << target;
        EXPECT_NE(result.error().message().find("Ferlix组件版本号无效"), std::string::npos);
    }
    EXPECT_EQ(read_file(m_dir / "victim/keep"), "k");
    EXPECT_EQ(read_file(m_dir / "qel/ferlix-app/host.pid"), "4242 41739\n");
    // victim.partial and host.partial are the staging names of two refused targets. Their absence
    // shows that the refusal comes before any staging begins.
    EXPECT_FALSE(std::filesystem::exists(m_dir / "victim.partial"));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "qel/ferlix-app/host.partial"));
}

TEST_F(Components, MarkerNeverStandsBesideAPartialCopy)
{
    // Enough files that a kill lands in the middle of the copy.
    for (int i = 0; i < 1500; ++i)
        m_dir.write("runtime/ferlix/node_modules/pkg" + std::to_string(i % 40) + "/lib/f" + std::to_string(i) + ".js",
            std::string(static_cast<std::size_t>(200 + i * 7 % 5000), 'a' + i % 26));
    // The sizes vary from 200 to 5199 bytes: file 1000 gets 200 + 7000 % 5000 = 2200. A truncated
    // file therefore shows up in the comparison as well as a missing one.
    const auto complete = expected_install();
    std::mt19937 random(std::random_device {}());

    // The install runs in a process of its own, since a kill would otherwise end the test itself.
    auto run_helper = [&] {
        return platform::Command(FERLIX_INSTALL_HELPER)
            .arg(m_paths.components_dir)
            .arg(m_install)
            .arg(m_paths.runtime_json)
            .spawn();
    };
    // How long a whole install takes here, to spread the kills over it.
    auto timed = run_helper();
    ASSERT_TRUE(timed);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(timed->wait()->success());
    const auto full = std::chrono::steady_clock::now() - start;
    // Removes the finished install, so that the first round starts from nothing; each round does
    // the same at its end.
    std::filesystem::remove_all(m_dir / "qel");

    int interrupted = 0;
    for (int round = 0; round < 12; ++round) {
        auto child = run_helper();
        ASSERT_TRUE(child);
        // A delay near zero hits the start of the install and one near the measured time hits its
        // end, where the marker is due.
        std::uniform_int_distribution<long> delay(
            0, std::chrono::duration_cast<std::chrono::microseconds>(full).count());
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        (void)child->kill();
        // The trees may be read only after the child has been reaped; until then it could still be
        // writing. The result of the kill does not matter, because the child may have finished
        // already.
        auto status = child->wait();
        ASSERT_TRUE(status);
        // Counts only rounds in which the signal ended the child, since a round that finished
        // normally proves nothing about interruption.
        interrupted += status->is_signal() ? 1 : 0;

        // Wherever a marker stands, the copy beside it is complete.
        for (const Path& dir : { m_install, staging_path(m_install) }) {
            // A marker in the staging directory is allowed as long as the tree around it is
            // complete. No marker at all is a valid outcome too.
            if (std::filesystem::exists(dir / ".runtime.json")) {
                EXPECT_EQ(snapshot(dir), complete) << dir << " in round " << round;
            }
        }
        // The next start finishes the job.
        ASSERT_TRUE(ensure_components(m_paths, m_install));
        EXPECT_EQ(snapshot(m_install), complete);
        std::filesystem::remove_all(m_dir / "qel");
    }
    // Guards against a test that passes without having interrupted anything.
    EXPECT_GT(interrupted, 0) << "no kill landed before the install ended";
}

TEST_F(Components, AMarkerWriteCutShortLeavesNoMarker)
{
    // A file size limit far below the marker's size and above every
    // component's stops the marker's write part way, as a kill would.
    m_paths.runtime_json = "{\"ferlix\": \"0.3.0\", \"pad\": \"" + std::string(100000, 'p') + "\"}";
    // After -c and the script, the helper's path becomes $0 and the rest $@, so exec turns the
    // shell into the helper with its usual three arguments. The size limit survives exec, and the
    // core limit of 0 avoids a dump if the limit's signal ends the process.
    auto child = platform::Command("/bin/sh")
                     .arg("-c")
                     .arg("ulimit -c 0; ulimit -f 32; exec \"$0\" \"$@\"")
                     .arg(FERLIX_INSTALL_HELPER)
                     .arg(m_paths.components_dir)
                     .arg(m_install)
                     .arg(m_paths.runtime_json)
                     .spawn();
    ASSERT_TRUE(child);
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->success());
    // Shows that the run got past the components and failed at the marker; the next check would
    // otherwise pass for an install that never started.
    EXPECT_TRUE(std::filesystem::exists(staging_path(m_install) / "plugins")) << "the copy did not run";
    EXPECT_FALSE(std::filesystem::exists(staging_path(m_install) / ".runtime.json"));
    EXPECT_FALSE(std::filesystem::exists(m_install));

    // Run in the test process, which has no such limit, the same install now succeeds over the
    // leftover staging directory.
    ASSERT_TRUE(ensure_components(m_paths, m_install));
    EXPECT_EQ(snapshot(m_install), expected_install());
}

TEST_F(Components, ReinstallNeverLeavesTheOldMarkerBesideAPartialCopy)
{
    // Many top-level directories: whatever order the removal of the earlier
    // copy takes, most of it runs while some of them are already gone.
    for (int i = 0; i < 1200; ++i)
        m_dir.write("runtime/ferlix/d" + std::to_string(i % 30) + "/f" + std::to_string(i) + ".js", "x");
    const std::string new_manifest = "{\"ferlix\": \"0.3.0\", \"build\": 2}";
    // This snapshot holds the old manifest's marker, while a finished reinstall carries the new
    // one, so the marker is left out of the comparison later.
    const auto complete = expected_install();
    std::mt19937 random(std::random_device {}());

    // ASSERT_TRUE returns without a value on failure, so this lambda must return nothing.
    auto install_old = [&] { ASSERT_TRUE(ensure_components(m_paths, m_install)); };
    auto reinstall = [&] {
        return platform::Command(FERLIX_INSTALL_HELPER)
            .arg(m_paths.components_dir)
            .arg(m_install)
            .arg(new_manifest)
            .spawn();
    };
    // The timed run starts from a standing install, because removing the old copy is part of the
    // span over which the kills are spread.
    install_old();
    auto timed = reinstall();
    ASSERT_TRUE(timed);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(timed->wait()->success());
    const auto full = std::chrono::steady_clock::now() - start;

    for (int round = 0; round < 12; ++round) {
        // Each round needs the old install back. After a reinstall that finished, the new marker
        // would match and the next helper would copy nothing.
        std::filesystem::remove_all(m_dir / "qel");
        install_old();
        auto child = reinstall();
        ASSERT_TRUE(child);
        std::uniform_int_distribution<long> delay(
            0, std::chrono::duration_cast<std::chrono::microseconds>(full).count());
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        (void)child->kill();
        // Waiting comes before any look at the trees, so that the helper can no longer change
        // them.
        ASSERT_TRUE(child->wait());
        for (const Path& dir : { m_install, staging_path(m_install) }) {
            // A tree without a marker may be in any state, since the next call will not take it
            // for an install.
            if (!std::filesystem::exists(dir / ".runtime.json"))
                continue;
            // The two trees differ only in the marker's text.
            auto files = snapshot(dir);
            auto expected = complete;
            files.erase(".runtime.json");
            expected.erase(".runtime.json");
            EXPECT_EQ(files, expected) << dir << " in round " << round;
        }
    }
}

TEST(CopyDir, FirstFailureStopsAndKeepsWhatWasCopied)
{
    TempDir dir;
    dir.write("src/a.txt", "a");
    dir.write("src/sub/b.txt", "b");
    // Neither out nor out/deeper exists beforehand, so the call has to create the missing parents
    // too.
    ASSERT_TRUE(copy_dir_recursive(dir / "src", dir / "out/deeper/target"));
    EXPECT_EQ(read_file(dir / "out/deeper/target/sub/b.txt"), "b");

    auto missing = copy_dir_recursive(dir / "no-such-source", dir / "out2");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "out2")) << "the target is created before the listing";

    // A regular file stands where a parent directory is needed, so creating the target itself
    // fails.
    dir.write("blocked", "a file where a directory should go");
    EXPECT_FALSE(copy_dir_recursive(dir / "src", dir / "blocked/target"));
}

} // namespace
} // namespace ferlix::host
