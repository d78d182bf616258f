/*
 * Starts real shells and sleeps through Command and checks what the child receives, how its end is
 * reported and how a whole process group is stopped. Processes that are not direct children of the
 * test cannot be waited for, so their state is polled through /proc. The group tests share a
 * fixture that starts a script with two further processes, learns their ids from files and clears
 * up whatever a test leaves running.
 */
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "test_env.h"

#include "platform/file.h"
#include "platform/process.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace ferlix::platform {
namespace {

using test::TempDir;

// Blocks until the other end of the pipe is closed by each process that holds it. A read error
// ends the loop as well, and the text read up to then is returned.
std::string read_all(File& file)
{
    std::string text;
    char buffer[4096];
    while (auto n = file.read(buffer)) {
        if (*n == 0)
            break;
        text.append(buffer, *n);
    }
    return text;
}

TEST(Process, ArgumentsEnvironmentDirectoryAndStreams)
{
    TempDir dir;
    test::ScopedEnv env;
    // The command leaves the first variable alone, so it must pass through. The second has a value
    // in the parent that the command must override.
    env.set("FERLIX_TEST_INHERITED", "kept").set("FERLIX_TEST_REPLACED", "old");
    auto err = File::open_append(dir / "err.log");
    ASSERT_TRUE(err);
    Command command("/bin/sh");
    // With "sh -c" the first argument after the script becomes $0, so "sh" is not printed. printf
    // repeats its format for each of the other three, which gives "one two||trois|" and shows that
    // the empty argument survives. The null stdin lets cat end at once.
    command.arg("-c")
        .arg("printf '%s|' \"$@\"; pwd; echo \"$FERLIX_TEST_INHERITED $FERLIX_TEST_REPLACED $FERLIX_TEST_NEW\"; "
             "cat; echo oops >&2")
        .arg("sh")
        .arg("one two")
        .arg("")
        .arg("trois")
        .env("FERLIX_TEST_REPLACED", "first")
        .env("FERLIX_TEST_NEW", "new")
        .env("FERLIX_TEST_REPLACED", "new-value")
        .current_dir(dir.path())
        .set_stdin(Stdio::null())
        .set_stdout(Stdio::piped())
        .set_stderr(Stdio::file(std::move(*err)));
    // Setting a variable twice keeps the last value.
    EXPECT_EQ(command.env_value("FERLIX_TEST_REPLACED"), "new-value");
    auto child = command.spawn();
    ASSERT_TRUE(child) << child.error().message();
    auto out = child->take_stdout();
    ASSERT_TRUE(out);
    // The pipe is handed over once; a second take finds nothing.
    EXPECT_FALSE(child->take_stdout());
    // The output is read to its end before the wait. In the other order, a child that writes more
    // than the pipe holds would block, and so would the wait.
    EXPECT_EQ(read_all(*out), "one two||trois|" + dir.path().string() + "\nkept new-value new\n");
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());
    EXPECT_EQ(test::read_file(dir / "err.log"), "oops\n");
}

TEST(Process, DescriptorsWithoutCloseOnExecStayBehind)
{
    // As a library might open it: without close-on-exec.
    const int stray = ::open("/dev/null", O_RDONLY);
    // Numbers 0 to 2 are the standard streams, which a child has in any case, so finding one of
    // them there would prove nothing.
    ASSERT_GE(stray, 3);
    const std::string fd = std::to_string(stray);
    // $$ is the id of the shell itself, so the script looks for the stray number among the child's
    // own descriptors.
    auto child = Command("/bin/sh")
                     .arg("-c")
                     .arg("[ -e /proc/$$/fd/" + fd + " ] && echo leaked || echo closed")
                     .set_stdin(Stdio::null())
                     .set_stdout(Stdio::piped())
                     .spawn();
    ::close(stray);
    ASSERT_TRUE(child) << child.error().message();
    auto out = child->take_stdout();
    ASSERT_TRUE(out);
    EXPECT_EQ(read_all(*out), "closed\n");
    EXPECT_TRUE(child->wait()->success());
}

TEST(Process, RelativeProgramIsFoundFromTheCallersDirectory)
{
    TempDir dir;
    dir.write("prog.sh", "#!/bin/sh\npwd\n");
    std::filesystem::permissions(dir / "prog.sh", std::filesystem::perms::owner_all);
    // Written only so that the nested directory exists.
    dir.write("sub/deeper/keep", "");
    // The path is relative to the test's directory and would not lead to the script from
    // sub/deeper. The start therefore works only if the program is resolved against the caller's
    // directory, while pwd shows that the child still runs in the new one.
    const auto relative = std::filesystem::relative(dir / "prog.sh", std::filesystem::current_path());
    ASSERT_TRUE(relative.is_relative());
    auto child = Command(relative).current_dir(dir / "sub/deeper").set_stdout(Stdio::piped()).spawn();
    ASSERT_TRUE(child) << child.error().message();
    auto out = child->take_stdout();
    ASSERT_TRUE(out);
    EXPECT_EQ(read_all(*out), (dir / "sub/deeper").string() + "\n");
    EXPECT_TRUE(child->wait()->success());
}

TEST(Process, ExitCodesPollAndKill)
{
    auto quick = Command("/bin/sh").arg("-c").arg("exit 7").spawn();
    ASSERT_TRUE(quick);
    auto status = quick->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), 7u);
    // The first wait has reaped the process, yet a later poll still gives the same status.
    EXPECT_EQ(quick->try_wait().value(), status);
    EXPECT_TRUE(quick->kill()) << "a reaped child is no error";

    auto slow = Command("sleep").arg("600").spawn();
    ASSERT_TRUE(slow);
    EXPECT_GT(slow->id(), 0u);
    // A running child is an empty value, not an error, and the poll does not block.
    EXPECT_EQ(slow->try_wait().value(), std::nullopt);
    ASSERT_TRUE(slow->kill());
    auto killed = slow->wait();
    ASSERT_TRUE(killed);
    EXPECT_TRUE(killed->is_signal());
    EXPECT_EQ(exit_status_text(*killed), "signal: 9 (SIGKILL)");
}

TEST(Process, StartFailuresCarryTheSystemText)
{
    TempDir dir;
    // A program that cannot be executed fails the spawn itself instead of giving a child with an
    // odd exit code.
    auto missing = Command(dir / "no-such-program").spawn();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");

    // The program exists here, so error 2 (ENOENT) can only come from the directory.
    auto bad_dir = Command("/bin/true").current_dir(dir / "no-such-dir").spawn();
    ASSERT_FALSE(bad_dir);
    EXPECT_EQ(bad_dir.error().os_code(), 2);
}

// Gone, or a zombie that its new parent has not collected yet.
bool has_ended(std::uint32_t pid)
{
    const auto text = test::read_file("/proc/" + std::to_string(pid) + "/stat");
    // The name in parentheses may itself contain spaces or parentheses, so the state is looked up
    // after the last one. In "812 (sleep) Z 1" the three characters after it are " Z ", a zombie.
    const auto close = text.rfind(')');
    return text.empty() || (close != std::string::npos && text.compare(close + 1, 3, " Z ") == 0);
}

// A Host stand-in with a child and a grandchild, whose pids it records.
struct Tree {
    TempDir dir;
    std::optional<Child> host;
    // Zero means that the id is not known yet.
    std::uint32_t child = 0;
    std::uint32_t grandchild = 0;

    explicit Tree(bool exits)
    {
        Command command("/bin/sh");
        command.arg(std::filesystem::path(FERLIX_SOURCE_DIR) / "tests/fixtures/host-tree.sh")
            .arg("web")
            .arg("--host")
            .arg("127.0.0.1")
            .arg("--port")
            .arg("1")
            .arg("--no-open")
            .env("HOST_TREE_DIR", dir.path().string())
            .set_stdout(Stdio::null())
            .own_group();
        // Makes the script end by itself and leave its child and grandchild running.
        if (exits)
            command.env("HOST_TREE_EXIT", "1");
        host.emplace(command.spawn().value());
        const auto base = (dir / std::to_string(host->id())).string();
        // The files appear some time after the start, so both are read again until each gives an
        // id. An ASSERT cannot be used in a constructor, hence EXPECT.
        EXPECT_TRUE(test::eventually([&] {
            child = read_pid(base + ".child");
            grandchild = read_pid(base + ".grandchild");
            return child != 0 && grandchild != 0;
        }));
    }
    static std::uint32_t read_pid(const std::string& file)
    {
        // Stays 0 when the file is missing or still empty, which the caller takes as "try again".
        std::uint32_t pid = 0;
        std::istringstream(test::read_file(file)) >> pid;
        return pid;
    }
    ~Tree()
    {
        if (host)
            (void)host->stop_tree();
        // Catches what stop_tree did not end, so that a failed test leaves nothing behind. The
        // check for 0 is essential: kill with id 0 signals the caller's whole group, the test
        // program included.
        for (const auto pid : { child, grandchild }) {
            if (pid != 0 && !has_ended(pid))
                ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
    }
    // Two copies would both try to stop the same processes.
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
};

TEST(ProcessGroup, TheChildLeadsAGroupThatWhatItStartsJoins)
{
    Tree tree(false);
    const auto leader = static_cast<pid_t>(tree.host->id());
    EXPECT_EQ(::getpgid(leader), leader);
    EXPECT_EQ(::getpgid(static_cast<pid_t>(tree.child)), leader);
    EXPECT_EQ(::getpgid(static_cast<pid_t>(tree.grandchild)), leader);
    // The test itself is outside the group, so killing the group cannot hit it.
    EXPECT_NE(::getpgrp(), leader);
    ASSERT_TRUE(tree.host->stop_tree());
}

TEST(ProcessGroup, StopTreeEndsTheChildAndEveryProcessItStarted)
{
    Tree tree(false);
    ASSERT_TRUE(tree.host->stop_tree());
    EXPECT_EQ(exit_status_text(tree.host->try_wait().value().value()), "signal: 9 (SIGKILL)");
    // These two are not children of the test, so it can only watch them disappear.
    EXPECT_TRUE(test::eventually([&] { return has_ended(tree.child) && has_ended(tree.grandchild); }));
    EXPECT_TRUE(tree.host->stop_tree()) << "a second stop finds nothing and is no error";
}

TEST(ProcessGroup, StopTreeAfterTheChildEndedEndsWhatItLeftRunning)
{
    Tree tree(true);
    std::optional<ExitStatus> status;
    ASSERT_TRUE(test::eventually([&] {
        status = tree.host->try_wait().value();
        return status.has_value();
    }));
    EXPECT_EQ(status->code(), 1u);
    EXPECT_FALSE(has_ended(tree.child) || has_ended(tree.grandchild)) << "the tree lives on without its Host";

    // The group still exists although its leader has ended, because the two others are members of
    // it.
    ASSERT_TRUE(tree.host->stop_tree());
    EXPECT_TRUE(test::eventually([&] { return has_ended(tree.child) && has_ended(tree.grandchild); }));
    EXPECT_EQ(tree.host->wait().value(), status) << "the child's own end is kept";
}

TEST(ProcessGroup, AnEndedChildIsCollectedWhenReleased)
{
    // Held in an optional so that the test can destroy the child at a chosen point.
    std::optional<Child> child(Command("/bin/sh").arg("-c").arg("exit 5").own_group().spawn().value());
    EXPECT_EQ(child->wait().value().code(), 5u);
    const auto pid = static_cast<id_t>(child->id());
    siginfo_t info {};
    // Seen to end, not collected: the id still names the group.
    ASSERT_EQ(::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT), 0);
    // With WNOHANG the call also returns 0 when no child has ended, so only the id filled in
    // proves that one was found.
    EXPECT_EQ(info.si_pid, static_cast<pid_t>(pid));
    child.reset();
    // Once the child is collected, the system knows no such child and the call fails with ECHILD.
    EXPECT_EQ(::waitid(P_PID, pid, &info, WEXITED | WNOHANG), -1) << "left behind as a zombie";
    EXPECT_EQ(errno, ECHILD);
}

} // namespace
} // namespace ferlix::platform
