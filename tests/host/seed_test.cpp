/*
 * Checks that the seed script runs with the right arguments, working directory and environment,
 * that its output and error streams go to one log, and that failures come back as messages. The
 * fixture copies a shell script to the place where run_seed looks for the script, and a shell
 * takes the part of Node, so no real Node is needed.
 */
#include "host_test_support.h"
#include "support/temp_dir.h"

#include "host/seed.h"

#include <gtest/gtest.h>

namespace ferlix::host {
namespace {

using test::read_file;
using test::TempDir;

class Seed : public ::testing::Test {
protected:
    void install_script(const char* fixture)
    {
        std::filesystem::create_directories(m_install / "desktop/scripts");
        // Overwriting lets a test install a second script in place of the first.
        std::filesystem::copy_file(test::fixture(fixture), m_install / "desktop/scripts/seed-kernel.mjs",
            std::filesystem::copy_options::overwrite_existing);
    }
    std::string seed_log() { return read_file(m_dir / "logs/ferlix-seed.log"); }

    // m_dir has to stay the first member, because the initialisers below use it and members are
    // initialised in order of declaration.
    TempDir m_dir;
    std::filesystem::path m_install = m_dir / "qel/ferlix-app/0.3.0";
    platform::AppDirs m_dirs = test::app_dirs_with_logs(m_dir / "logs");
    RuntimePaths m_paths = test::shell_runtime(m_dir.path(), "/rt/qel/lib/bin.js");
};

TEST_F(Seed, BothStreamsAppendToTheSeedLog)
{
    install_script("seed-report.sh");
    // The earlier text must survive both runs, which shows that the log is opened for appending.
    m_dir.write("logs/ferlix-seed.log", "earlier run\n");
    ASSERT_TRUE(run_seed(m_dirs, m_paths, m_install, "full", "local"));
    ASSERT_TRUE(run_seed(m_dirs, m_paths, m_install, "minimal", "community"));
    // The fourth argument arrives as the seed variable and the fifth as --phase, so "full",
    // "local" gives "--phase=local seed=full".
    EXPECT_EQ(seed_log(),
        "earlier run\n"
        "out: --phase=local seed=full cwd="
            + m_install.string()
            + " NODE_ENV=production FERLIX_QEL_BIN=/rt/qel/lib/bin.js\n"
              "err: --phase=local\n"
              "out: --phase=community seed=minimal cwd="
            + m_install.string()
            + " NODE_ENV=production FERLIX_QEL_BIN=/rt/qel/lib/bin.js\n"
              "err: --phase=community\n");
}

TEST_F(Seed, FailuresNameThePhaseAndStatus)
{
    install_script("seed-exit3.sh");
    auto failed = run_seed(m_dirs, m_paths, m_install, "full", "local");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "seed-kernel.mjs (local) exited exit code: 3");
    EXPECT_EQ(seed_log(), "seed failing on purpose\n");

    m_paths.node = m_dir / "no-node";
    auto not_started = run_seed(m_dirs, m_paths, m_install, "full", "community");
    ASSERT_FALSE(not_started);
    EXPECT_EQ(not_started.error().message(), "seed: No such file or directory (os error 2)");

    m_dir.write("blocked", "");
    // m_paths still names the missing Node, yet the error is about the directory. The log is
    // therefore opened before the script is started.
    auto no_log = run_seed(test::app_dirs_with_logs(m_dir / "blocked/logs"), m_paths, m_install, "full", "local");
    ASSERT_FALSE(no_log);
    EXPECT_EQ(no_log.error().message(), "Not a directory (os error 20)");
}

} // namespace
} // namespace ferlix::host
