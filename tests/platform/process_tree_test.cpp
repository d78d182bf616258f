/*
 * Checks two functions that work on a bare process id: one reads a command line, the other stops a
 * process with everything that belongs to it. The stop is tried on a chain of descendants and on a
 * process group with a member that has lost its parent. Each test has its shell write the id of
 * the inner sleep to a file and polls for it, since nothing else tells when the processes are up.
 */
#include "support/temp_dir.h"

#include "platform/process.h"
#include "platform/process_tree.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace ferlix::platform {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// Gone, or a zombie nobody has reaped yet.
bool has_ended(std::uint32_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // A process that is gone has no stat file, so the stream does not open and the text stays
    // empty.
    if (text.empty())
        return true;
    const auto close = text.rfind(')');
    return close != std::string::npos && text.compare(close + 1, 3, " Z ") == 0;
}

bool ends_soon(std::uint32_t pid)
{
    // Up to 500 checks 10 ms apart, so about five seconds before giving up.
    for (int i = 0; i < 500; ++i) {
        if (has_ended(pid))
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(ProcessTree, CommandLineJoinsArgumentsWithSpaces)
{
    auto child = Command("sleep").arg("600").spawn();
    ASSERT_TRUE(child);
    // Right after the start the new image may not show its arguments yet.
    std::string text;
    for (int i = 0; i < 500 && text.empty(); ++i) {
        text = process_command_line(child->id()).value_or("");
        if (text.empty())
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(text, "sleep 600");
    (void)child->kill();
    (void)child->wait();
    // The child has been reaped, so its id names no process. The other two ids, 0 and the largest
    // value, name no single process at all.
    EXPECT_FALSE(process_command_line(child->id()));
    EXPECT_FALSE(process_command_line(0));
    EXPECT_FALSE(process_command_line(4294967295u));
}

TEST(ProcessTree, StopEndsTheProcessAndItsDescendants)
{
    TempDir dir;
    const auto grandchild_file = dir / "grandchild";
    // The file path is $0 of the outer shell, which hands it on as $0 of the inner one. The inner
    // shell starts the sleep and writes its id there. Both shells wait, so the chain from parent
    // to sleep stays unbroken.
    auto parent = Command("/bin/sh")
                      .arg("-c")
                      .arg("sh -c 'sleep 600 & echo $! > \"$0\"; wait' \"$0\" & wait")
                      .arg(grandchild_file)
                      .spawn();
    ASSERT_TRUE(parent);
    std::uint32_t grandchild = 0;
    for (int i = 0; i < 500 && grandchild == 0; ++i) {
        std::ifstream in(grandchild_file);
        in >> grandchild;
        if (grandchild == 0)
            std::this_thread::sleep_for(10ms);
    }
    ASSERT_NE(grandchild, 0u);
    // The parent was not started with own_group(), so the sleep has to be found as a descendant
    // and not as a member of a group that the parent leads.
    ASSERT_TRUE(stop_process_tree(parent->id()));
    auto status = parent->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->is_signal());
    EXPECT_TRUE(ends_soon(grandchild));
    EXPECT_TRUE(stop_process_tree(parent->id())) << "a process that is gone is no error";
}

TEST(ProcessTree, StopEndsTheGroupThatTheProcessLeads)
{
    TempDir dir;
    const auto orphan_file = dir / "orphan";
    // The middle shell ends at once: its sleep no longer descends from the
    // leader but stays in the leader's group. It ignores the hang-up that the
    // system sends when the group is left without its leader.
    const auto middle = dir.write("middle.sh", "trap '' HUP\nsleep 600 &\necho $! > \"$1\"\n");
    // $0 is the middle script and $1 the file for the id. The exec keeps the leader's process id
    // while its command line turns into "sleep 600", which the loop further down waits for.
    auto leader = Command("/bin/sh")
                      .arg("-c")
                      .arg("sh \"$0\" \"$1\"; exec sleep 600")
                      .arg(middle)
                      .arg(orphan_file)
                      .own_group()
                      .spawn();
    ASSERT_TRUE(leader);
    std::uint32_t orphan = 0;
    for (int i = 0; i < 500 && orphan == 0; ++i) {
        std::ifstream in(orphan_file);
        in >> orphan;
        if (orphan == 0)
            std::this_thread::sleep_for(10ms);
    }
    ASSERT_NE(orphan, 0u);
    // The leader runs sleep once the middle shell has ended.
    for (int i = 0; i < 500 && process_command_line(leader->id()).value_or("") != "sleep 600"; ++i)
        std::this_thread::sleep_for(10ms);
    // By now the middle shell has ended, so the orphan can only be reached through the group.
    ASSERT_EQ(process_command_line(leader->id()).value_or(""), "sleep 600");
    ASSERT_TRUE(stop_process_tree(leader->id()));
    EXPECT_TRUE(leader->wait()->is_signal());
    EXPECT_TRUE(ends_soon(orphan)) << "a process of the leader's group lives on";
    if (!has_ended(orphan))
        ::kill(static_cast<pid_t>(orphan), SIGKILL);
}

TEST(ProcessTree, RefusesIdsThatWouldNameGroups)
{
    // For kill, 0 means the caller's own group, and 4294967295 turns into -1 as a signed id, which
    // means every process the caller may signal.
    EXPECT_FALSE(stop_process_tree(0));
    EXPECT_FALSE(stop_process_tree(4294967295u));
}

} // namespace
} // namespace ferlix::platform
