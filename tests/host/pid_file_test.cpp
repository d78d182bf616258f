/*
 * Writes pid records for real processes and checks which of them stop_leftover_host ends. A
 * process is recognised by marks on its command line or, once it has changed its title, by an
 * environment variable; a mistake here would kill a stranger's process. Tests therefore start a
 * child, wait until its command line has settled, write the record and only then call the stop. A
 * record that can be read is gone afterwards, whether or not the process was stopped, while an
 * unreadable one stays.
 */
#include "../platform/test_env.h"
#include "host_test_support.h"
#include "support/temp_dir.h"

#include "host/pid_file.h"
#include "platform/process.h"
#include "platform/process_tree.h"
#include "platform/tcp.h"

#include <fstream>
#include <gtest/gtest.h>

namespace ferlix::host {
namespace {

using test::read_file;
using test::TempDir;

// Gone, or a zombie nobody has reaped yet.
bool has_ended(std::uint32_t pid)
{
    // The file of a pid that no longer exists cannot be opened, which leaves the text empty and
    // counts as ended.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The line looks like "123 (name) Z 1 ...". The name may contain a closing parenthesis itself,
    // so the state is looked up after the last one.
    const auto close = text.rfind(')');
    return text.empty() || (close != std::string::npos && text.compare(close + 1, 3, " Z ") == 0);
}

// Points QEL_HOME at a temporary directory, so the records never reach a real home, and kills and
// reaps the children a test leaves behind, even when an assertion ended it early.
class PidFile : public ::testing::Test {
protected:
    void SetUp() override { m_env.set("QEL_HOME", m_dir.path().string()); }
    void TearDown() override
    {
        for (auto& child : m_children) {
            (void)child.kill();
            (void)child.wait();
        }
    }

    std::filesystem::path pid_file() { return m_dir / "ferlix-app/host.pid"; }
    // The Host script of the runtime that the tests stand for.
    std::filesystem::path qel_bin() { return m_dir / "runtime/qel/lib/bin.js"; }

    // Hands the child to the fixture for clean-up. The reference is valid only until the next
    // call, since the vector may move its elements when it grows.
    platform::Child& keep(platform::Child child)
    {
        m_children.push_back(std::move(child));
        return m_children.back();
    }

    test::ScopedEnv m_env;
    TempDir m_dir;
    std::vector<platform::Child> m_children;
};

TEST_F(PidFile, WriteReplacesAndRemoveForgets)
{
    EXPECT_EQ(pid_file_path().value(), pid_file());
    // The largest values of both numbers make the longest record; the short one written next would
    // show a leftover tail if the file were not replaced as a whole.
    write_pid_file(4294967295u, 65535);
    EXPECT_EQ(read_file(pid_file()), "4294967295 65535\n");
    write_pid_file(7, 80);
    EXPECT_EQ(read_file(pid_file()), "7 80\n");
    remove_pid_file();
    EXPECT_FALSE(std::filesystem::exists(pid_file()));
    remove_pid_file(); // a missing file is fine
}

TEST_F(PidFile, WithoutQelHomeNothingHappens)
{
    // All three variables are removed, so that none of them can supply a home directory.
    m_env.unset("QEL_HOME").unset("HOME").unset("USERPROFILE");
    EXPECT_FALSE(pid_file_path());
    write_pid_file(1, 2);
    remove_pid_file();
    EXPECT_FALSE(stop_leftover_host(qel_bin()));
}

TEST_F(PidFile, UnreadableRecordsStayInPlace)
{
    EXPECT_FALSE(stop_leftover_host(qel_bin())) << "no file";
    // No number, a negative pid, a pid beyond 32 bits, a missing port, an empty file and bytes
    // that are not UTF-8. The file must keep its content in each case.
    for (const char* text : { "garbage\n", "-5 41739\n", "99999999999 41739\n", "1234\n", "", "\xff\xfe 1 2" }) {
        m_dir.write("ferlix-app/host.pid", text);
        EXPECT_FALSE(stop_leftover_host(qel_bin())) << text;
        EXPECT_EQ(read_file(pid_file()), text);
    }
}

TEST_F(PidFile, ExitedProcessIsAStaleRecord)
{
    // The child is waited for before its pid is recorded, so not even a zombie is left under that
    // number.
    auto& child = keep(platform::Command("/bin/true").spawn().value());
    (void)child.wait();
    write_pid_file(child.id(), 41739);
    EXPECT_FALSE(stop_leftover_host(qel_bin()));
    EXPECT_FALSE(std::filesystem::exists(pid_file()));
}

TEST_F(PidFile, UnrelatedProcessIsLeftRunning)
{
    // Holds the port and " web" but not "bin.js": not a Host.
    auto& unrelated
        = keep(platform::Command("/bin/sh").arg("-c").arg("exec sleep 600").arg("x web").arg("41739").spawn().value());
    // Right after the spawn the shell may still be running. Once exec has replaced it, the command
    // line reads "sleep 600" and carries none of the marks.
    ASSERT_TRUE(
        test::eventually([&] { return platform::process_command_line(unrelated.id()).value_or("") == "sleep 600"; }));
    write_pid_file(unrelated.id(), 41739);
    EXPECT_FALSE(stop_leftover_host(qel_bin()));
    EXPECT_FALSE(std::filesystem::exists(pid_file()));
    // try_wait gives an empty value for a child that is still running, so this tells a spared
    // process from one that was stopped.
    EXPECT_EQ(unrelated.try_wait().value(), std::nullopt) << "the unrelated process must keep running";
}

TEST_F(PidFile, LeftoverHostIsStoppedWithItsChildren)
{
    // Port 80 recorded, 8080 on the command line: a plain substring test.
    const auto child_pid_file = m_dir / "child.pid";
    m_env.set("CHILD_PID_FILE", child_pid_file.string());
    // The bin.js on this command line lies elsewhere than qel_bin(), so the marks alone are enough
    // here and the path need not match the runtime.
    auto& host = keep(platform::Command("/bin/sh")
                          .arg(test::fixture("leftover-host.sh"))
                          .arg("/opt/qel/lib/bin.js")
                          .arg("web")
                          .arg("--port")
                          .arg("8080")
                          .spawn()
                          .value());
    // The file appears only once the script is running, so this wait also makes sure that the
    // process is up before it is recorded.
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(child_pid_file); }));
    const auto grandchild = static_cast<std::uint32_t>(std::stoul(read_file(child_pid_file)));
    write_pid_file(host.id(), 80);

    EXPECT_TRUE(stop_leftover_host(qel_bin()));
    EXPECT_FALSE(std::filesystem::exists(pid_file()));
    auto status = host.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->is_signal());
    // The grandchild is not this test's to reap, and may remain as a zombie for a while; has_ended
    // accepts that state, and the wait allows for the delay.
    EXPECT_TRUE(test::eventually([&] { return has_ended(grandchild); }));
}

TEST_F(PidFile, EachOfTheThreeMarksIsNeeded)
{
    // The colon is a shell command that does nothing, but its arguments remain on the shell's
    // command line, where the marks are looked for. Each row spoils one mark, the one before last
    // by case alone, and 4173 does not contain the recorded 41739.
    const struct {
        const char* missing;
        const char* script;
    } cases[] = {
        { "bin.js", "sleep 600; : bin_js web --port 41739" },
        { "the blank before web", "sleep 600; : bin.js/web --port 41739" },
        { "web in lower case", "sleep 600; : bin.js WEB --port 41739" },
        { "the port", "sleep 600; : bin.js web --port 4173" },
    };
    for (const auto& c : cases) {
        auto& other = keep(
            platform::Command("/bin/sh").arg("-c").arg(c.script).set_stdout(platform::Stdio::null()).spawn().value());
        // Until the shell has been started the command line may not show the script yet, and the
        // process would be spared for the wrong reason.
        ASSERT_TRUE(test::eventually([&] {
            return platform::process_command_line(other.id()).value_or("").find("--port") != std::string::npos;
        }));
        write_pid_file(other.id(), 41739);
        EXPECT_FALSE(stop_leftover_host(qel_bin())) << c.missing;
        EXPECT_FALSE(std::filesystem::exists(pid_file())) << c.missing;
        EXPECT_EQ(other.try_wait().value(), std::nullopt) << "stopped without " << c.missing;
        // Its sleep would outlive the shell that the fixture's clean-up kills.
        ASSERT_TRUE(platform::stop_process_tree(other.id()));
    }
}

TEST_F(PidFile, PortMustAppearOnTheCommandLine)
{
    // The command line carries all the marks, so the recorded port alone decides between the two
    // calls below.
    auto& other
        = keep(platform::Command("/bin/sh").arg("-c").arg("sleep 600; : bin.js web --port 41739").spawn().value());
    ASSERT_TRUE(test::eventually(
        [&] { return platform::process_command_line(other.id()).value_or("").find("bin.js") != std::string::npos; }));
    write_pid_file(other.id(), 5555);
    EXPECT_FALSE(stop_leftover_host(qel_bin()));
    EXPECT_EQ(other.try_wait().value(), std::nullopt);
    // Written again, because the refused attempt before it drops the record.
    write_pid_file(other.id(), 41739);
    EXPECT_TRUE(stop_leftover_host(qel_bin()));
    EXPECT_TRUE(other.wait()->is_signal());
}

// A Host that set its process title: its command line no longer carries
// the marks, so only the environment the shell gave it tells what it is.
TEST_F(PidFile, RetitledHostIsKnownByTheEnvironmentTheShellGaveIt)
{
    std::filesystem::create_directories(qel_bin().parent_path());
    std::filesystem::copy_file(test::fixture("host-retitled.js"), qel_bin());
    const struct {
        const char* name;
        // Empty means that the variable is not set at all, as opposed to naming another runtime.
        std::optional<std::string> qel_bin_env;
        bool stopped;
    } cases[] = {
        { "started by the shell", qel_bin().string(), true },
        { "another runtime's Host", (m_dir / "other/qel/lib/bin.js").string(), false },
        { "no FERLIX_QEL_BIN", std::nullopt, false },
    };
    for (const auto& c : cases) {
        const std::uint16_t port = test::free_loopback_port();
        platform::Command command("node");
        command.arg(qel_bin()).arg("web").arg("--host").arg("127.0.0.1").arg("--port").arg(std::to_string(port));
        // Clears the variable in the test's own environment too, since the child would otherwise
        // inherit it and the last row would not test its absence.
        test::ScopedEnv env;
        env.unset("FERLIX_QEL_BIN");
        if (c.qel_bin_env)
            command.env("FERLIX_QEL_BIN", *c.qel_bin_env);
        auto& host = keep(command.set_stdout(platform::Stdio::piped()).spawn().value());
        auto out = host.take_stdout();
        ASSERT_TRUE(out);
        // Blocks until the script reports that it listens; the title and the port are meaningful
        // only from then on.
        ASSERT_EQ(test::read_line(*out), "listening") << c.name;
        // Makes sure the title has really replaced the arguments. If the marks were still visible,
        // the first row would pass without the environment being read.
        ASSERT_EQ(platform::process_command_line(host.id()).value_or(""), "ferlix-host") << c.name;

        write_pid_file(host.id(), port);
        const bool stopped = stop_leftover_host(qel_bin());
        EXPECT_EQ(stopped, c.stopped) << c.name;
        // The record goes in all three rows, also where the process is spared.
        EXPECT_FALSE(std::filesystem::exists(pid_file())) << c.name;
        if (stopped) {
            EXPECT_TRUE(host.wait()->is_signal()) << c.name;
            EXPECT_FALSE(platform::tcp_connect("127.0.0.1", port, std::chrono::milliseconds(500))) << c.name;
        } else {
            EXPECT_EQ(host.try_wait().value(), std::nullopt) << c.name << " was stopped";
        }
    }
}

TEST_F(PidFile, ProcessOfAnotherUserIsLeftAloneWhateverItsEnvironment)
{
    // Only root may switch to another user id, so elsewhere the test is skipped and not failed.
    if (::getuid() != 0)
        GTEST_SKIP() << "starting a process as another user needs root";
    // The variable names the very runtime that is asked about, which is enough to stop a retitled
    // Host of the same user. The user id is thus what has to protect this process.
    auto& other = keep(platform::Command("setpriv")
                           .arg("--reuid=65534")
                           .arg("--regid=65534")
                           .arg("--clear-groups")
                           .arg("sleep")
                           .arg("600")
                           .env("FERLIX_QEL_BIN", qel_bin().string())
                           .spawn()
                           .value());
    // setpriv changes the user before it runs sleep, so this command line also shows that the
    // change is complete.
    ASSERT_TRUE(
        test::eventually([&] { return platform::process_command_line(other.id()).value_or("") == "sleep 600"; }));
    write_pid_file(other.id(), 41739);
    EXPECT_FALSE(stop_leftover_host(qel_bin()));
    EXPECT_EQ(other.try_wait().value(), std::nullopt) << "another user's process was stopped";
}

} // namespace
} // namespace ferlix::host
