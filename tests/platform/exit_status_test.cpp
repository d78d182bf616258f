/*
 * Checks the texts made for exit codes and signals, and that only code 0, not a signal, counts as
 * success in the cases tried.
 */
#include "platform/exit_status.h"

#include <csignal>
#include <gtest/gtest.h>

namespace ferlix::platform {
namespace {

TEST(ExitStatus, CodeTextIsDecimalUnlessBit31IsSet)
{
    // The middle rows are the two sides of the limit: 0x7fffffff is the last code in decimal,
    // 0x80000000 the first in lower-case hex.
    const struct {
        std::uint32_t code;
        const char* text;
    } cases[] = {
        { 0, "exit code: 0" },
        { 3, "exit code: 3" },
        { 0x7fffffffu, "exit code: 2147483647" },
        { 0x80000000u, "exit code: 0x80000000" },
        { 0xC0000005u, "exit code: 0xc0000005" },
        { 0xFFFFFFFFu, "exit code: 0xffffffff" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exit_code_text(c.code), c.text);
        // An exited status must read the same as its bare code.
        EXPECT_EQ(exit_status_text(ExitStatus::exited(c.code)), c.text);
    }
}

TEST(ExitStatus, SignalHasItsOwnText)
{
    EXPECT_EQ(exit_status_text(ExitStatus::signaled(SIGKILL)), "signal: 9 (SIGKILL)");
    EXPECT_EQ(exit_status_text(ExitStatus::signaled(SIGSEGV)), "signal: 11 (SIGSEGV)");
    EXPECT_FALSE(ExitStatus::signaled(SIGTERM).success());
    EXPECT_TRUE(ExitStatus::exited(0).success());
    EXPECT_FALSE(ExitStatus::exited(1).success());
}

} // namespace
} // namespace ferlix::platform
