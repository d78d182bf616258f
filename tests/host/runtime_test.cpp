/*
 * Checks how the bundled runtime and Node are found, and how discover_runtime joins both into one
 * record and logs the choice. The fixture names resource, executable and log directories inside a
 * temporary directory but does not create them, so each test builds just the candidates it needs.
 * Files are added step by step: a later candidate is found first, and an earlier one added
 * afterwards has to take over.
 */
#include "../platform/test_env.h"
#include "host_test_support.h"
#include "support/temp_dir.h"

#include "host/runtime_paths.h"

#include <gtest/gtest.h>

namespace ferlix::host {
namespace {

using Path = std::filesystem::path;
using test::read_file;
using test::TempDir;

// Creates the least that counts as a runtime: the file qel/lib/bin.js and the directory
// ferlix/plugins.
void make_runtime(const TempDir& dir, const std::string& at)
{
    dir.write(at + "/qel/lib/bin.js", "// host");
    std::filesystem::create_directories(dir / at / "ferlix/plugins");
}

class Runtime : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Values from the surrounding shell would win over the candidates built here, so both are
        // removed first.
        m_env.unset("FERLIX_RUNTIME").unset("FERLIX_NODE");
        m_dirs = platform::AppDirs {
            .resource_dir = m_dir / "res",
            .executable = m_dir / "app/bin/ferlix-desktop",
            .app_log_dir = m_dir / "logs",
        };
    }

    test::ScopedEnv m_env;
    TempDir m_dir;
    platform::AppDirs m_dirs;
};

TEST_F(Runtime, VariableIsTestedLikeAnyCandidate)
{
    make_runtime(m_dir, "res/resources/runtime");
    // The variable names a directory without ferlix/plugins, so the search goes on to the resource
    // directory. Once the missing part has been added, the variable wins.
    m_dir.write("env-runtime/qel/lib/bin.js", "// no plugins dir");
    m_env.set("FERLIX_RUNTIME", (m_dir / "env-runtime").string());
    EXPECT_EQ(find_runtime_dir(m_dirs).value(), m_dir / "res/resources/runtime");

    make_runtime(m_dir, "env-runtime");
    EXPECT_EQ(find_runtime_dir(m_dirs).value(), m_dir / "env-runtime");
}

TEST_F(Runtime, CandidatesInOrderAndTheirTests)
{
    auto missing = find_runtime_dir(m_dirs);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "安装包里缺少Ferlix运行时（resources/runtime）。请重新安装Ferlix。");

    // plugins as a file does not count; the executable's "../lib/Ferlix/runtime" does.
    std::filesystem::create_directories(m_dir / "app/bin");
    m_dir.write("res/runtime/qel/lib/bin.js", "");
    m_dir.write("res/runtime/ferlix/plugins", "a file");
    make_runtime(m_dir, "app/lib/Ferlix/runtime");
    // The result keeps its "..", which the system resolves through app/bin; that directory
    // therefore has to exist, although no executable is in it.
    EXPECT_EQ(find_runtime_dir(m_dirs).value(), m_dir / "app/bin/../lib/Ferlix/runtime");

    // A link to a runtime is followed.
    make_runtime(m_dir, "elsewhere");
    std::filesystem::create_directories(m_dir / "app/Resources");
    std::filesystem::create_directory_symlink(m_dir / "elsewhere", m_dir / "app/Resources/runtime");
    // The runtime under lib still exists, so this also shows that "../Resources" is tried before
    // "../lib/Ferlix". The result is the path of the link, not its target.
    EXPECT_EQ(find_runtime_dir(m_dirs).value(), m_dir / "app/bin/../Resources/runtime");
}

TEST_F(Runtime, NodeCandidates)
{
    auto missing = find_node(m_dirs);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "安装包里缺少 Node（resources/node）。请重新安装Ferlix。");

    // A variable that names a missing file does not end the search with an error; the bundled
    // candidates are still tried.
    m_env.set("FERLIX_NODE", (m_dir / "missing-node").string());
    std::filesystem::create_directories(m_dir / "res/resources/node/node.exe"); // a directory is not Node
    m_dir.write("res/node/node.exe", "");
    EXPECT_EQ(find_node(m_dirs).value(), m_dir / "res/node/node.exe");

    m_dir.write("res/resources/node/bin/node", "");
    // res/node/node.exe is still in place, so resources/node is searched before node.
    EXPECT_EQ(find_node(m_dirs).value(), m_dir / "res/resources/node/bin/node");

    m_dir.write("my-node", "");
    m_env.set("FERLIX_NODE", (m_dir / "my-node").string());
    EXPECT_EQ(find_node(m_dirs).value(), m_dir / "my-node");
}

TEST_F(Runtime, DiscoverBuildsTheRecordAndLogsIt)
{
    make_runtime(m_dir, "res/resources/runtime");
    m_dir.write("res/resources/runtime/runtime.json", "{ \"ferlix\" : \"0.3.0\" }\n");
    m_dir.write("res/resources/node/bin/node", "");
    auto paths = discover_runtime(m_dirs);
    ASSERT_TRUE(paths) << paths.error().message();
    const Path runtime = m_dir / "res/resources/runtime";
    EXPECT_EQ(paths->node, m_dir / "res/resources/node/bin/node");
    EXPECT_EQ(paths->qel_bin, runtime / "qel/lib/bin.js");
    EXPECT_EQ(paths->qel_dir, runtime / "qel");
    EXPECT_EQ(paths->bin_dir, runtime / "bin");
    EXPECT_EQ(paths->components_dir, runtime / "ferlix");
    // The manifest is kept byte for byte, with its spaces and line feed; component_version reads
    // the version out of that text.
    EXPECT_EQ(paths->runtime_json, "{ \"ferlix\" : \"0.3.0\" }\n");
    EXPECT_EQ(component_version(paths->runtime_json), "0.3.0");
    // The whole file is compared, so one discovery must write exactly one line.
    EXPECT_EQ(read_file(m_dir / "logs/ferlix-desktop.log"),
        "runtime " + runtime.string() + " node " + paths->node.string() + "\n");

    const auto copy = clone_runtime_paths(*paths);
    EXPECT_EQ(copy.runtime_json, paths->runtime_json);
    EXPECT_EQ(copy.node, paths->node);
}

TEST_F(Runtime, UnreadableManifestIsEmptyAndPathsShowReplacementCharacters)
{
    make_runtime(m_dir, "res/resources/runtime");
    // The byte 0xff never occurs in UTF-8. The manifest then counts as empty and the version
    // becomes "dev", but discovery itself still succeeds.
    m_dir.write("res/resources/runtime/runtime.json", "{\"ferlix\": \"\xff\"}");
    m_dir.write("res/resources/node/bin/node", "");
    auto paths = discover_runtime(m_dirs);
    ASSERT_TRUE(paths);
    EXPECT_EQ(paths->runtime_json, "");
    EXPECT_EQ(component_version(paths->runtime_json), "dev");

    m_env.set("FERLIX_NODE", (m_dir / "node\xfe").string()); // not Unicode: counts as unset
    // The file does exist, so it can only be the encoding of the variable that rules it out.
    m_dir.write("node\xfe", "");
    m_dirs.resource_dir = m_dir / "res\xfe";
    make_runtime(m_dir, "res\xfe/runtime");
    m_dir.write("res\xfe/node/bin/node", "");
    // The first discovery has already logged its line, and the comparison below expects just the
    // second.
    std::filesystem::remove(m_dir / "logs/ferlix-desktop.log");
    ASSERT_TRUE(discover_runtime(m_dirs));
    // In the log the byte 0xfe appears as U+FFFD, encoded as EF BF BD. The lookup itself must use
    // the real bytes, or the directory would not be found.
    EXPECT_EQ(read_file(m_dir / "logs/ferlix-desktop.log"),
        "runtime " + (m_dir / "res\xEF\xBF\xBD/runtime").string() + " node "
            + (m_dir / "res\xEF\xBF\xBD/node/bin/node").string() + "\n");
}

} // namespace
} // namespace ferlix::host
