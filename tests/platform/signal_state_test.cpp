/*
 * Puts the test process into the signal state that some launchers leave behind, then checks that
 * the reset repairs it and that started children do not receive it. A guard at the top of each
 * test saves the actions and the mask first and puts them back at the end, so the tests do not
 * affect each other. Children are started both with and without their own group.
 */
#include "support/eventually.h"

#include "platform/process.h"
#include "platform/signal_state.h"

#include <array>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace ferlix::platform {
namespace {

// Puts back what a test does to the process's signal state.
class SignalStateGuard {
public:
    // Passing no new action or mask only reads the present one. The mask belongs to the calling
    // thread, so the guard must be created and destroyed on the same thread.
    SignalStateGuard()
    {
        for (std::size_t i = 0; i < SIGNALS.size(); ++i)
            ::sigaction(SIGNALS[i], nullptr, &m_actions[i]);
        ::pthread_sigmask(SIG_SETMASK, nullptr, &m_mask);
    }
    ~SignalStateGuard()
    {
        // The actions come back before the mask, so a signal that is let through by the old mask
        // meets its old action.
        for (std::size_t i = 0; i < SIGNALS.size(); ++i)
            ::sigaction(SIGNALS[i], &m_actions[i], nullptr);
        ::pthread_sigmask(SIG_SETMASK, &m_mask, nullptr);
    }
    SignalStateGuard(const SignalStateGuard&) = delete;
    SignalStateGuard& operator=(const SignalStateGuard&) = delete;

private:
    // Must contain every signal that inherit_odd_state changes, otherwise a change would leak into
    // later tests.
    static constexpr std::array SIGNALS { SIGCHLD, SIGTERM, SIGINT, SIGHUP };
    std::array<struct sigaction, SIGNALS.size()> m_actions {};
    sigset_t m_mask {};
};

// The state some launchers hand down.
void inherit_odd_state()
{
    ::signal(SIGCHLD, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int s : { SIGCHLD, SIGTERM, SIGINT, SIGHUP })
        sigaddset(&blocked, s);
    ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
}

// A line of /proc/PID/status, such as "SigBlk".
std::string status_field(std::uint32_t pid, const std::string& name)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        // The colon is part of the comparison so that a longer name with the same beginning does
        // not match. For "SigBlk" the search for the value starts at position 7, just after the
        // colon.
        if (line.starts_with(name + ":"))
            return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    }
    return {};
}

TEST(SignalState, ChildrenAreWaitedForAfterALauncherIgnoredTheirEnd)
{
    SignalStateGuard guard;
    // While SIGCHLD is ignored, the system discards the status of a child that ends, and waiting
    // for it fails with ECHILD. Without the reset, the polls and waits below would have nothing to
    // collect.
    inherit_odd_state();
    reset_inherited_signal_state();

    for (const bool grouped : { false, true }) {
        auto start = [grouped](const char* script) {
            Command command("/bin/sh");
            command.arg("-c").arg(script);
            if (grouped)
                command.own_group();
            return command.spawn();
        };
        auto child = start("exit 3");
        ASSERT_TRUE(child) << child.error().message();
        // Kept outside the polling so that it can be examined afterwards. An error ends the
        // polling too and is then reported with its text instead of as a timeout.
        Result<std::optional<ExitStatus>> status;
        ASSERT_TRUE(test::eventually([&] {
            status = child->try_wait();
            return !status || status->has_value();
        }));
        ASSERT_TRUE(status) << "a poll after the end: " << status.error().message();
        EXPECT_EQ((*status)->code(), 3u);

        // A second child, because the first has already been collected by the poll and the
        // blocking wait needs one of its own.
        auto waited = start("exit 4");
        ASSERT_TRUE(waited);
        auto end = waited->wait();
        ASSERT_TRUE(end) << "a wait: " << end.error().message();
        EXPECT_EQ(end->code(), 4u);
    }
}

TEST(SignalState, SessionSignalsActAgainAndNoneIsBlocked)
{
    SignalStateGuard guard;
    inherit_odd_state();
    reset_inherited_signal_state();

    sigset_t mask;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    for (const int s : { SIGCHLD, SIGTERM, SIGINT, SIGHUP })
        EXPECT_FALSE(sigismember(&mask, s)) << sigabbrev_np(s) << " is still blocked";
    struct sigaction term { };
    ::sigaction(SIGTERM, nullptr, &term);
    // Unblocking alone would not be enough: an ignored SIGTERM would still have no effect.
    EXPECT_EQ(term.sa_handler, SIG_DFL);
}

TEST(SignalState, ChildrenNeverInheritIgnoredOrBlockedSignals)
{
    SignalStateGuard guard;
    inherit_odd_state(); // and no reset: the start itself must clean up
    for (const bool grouped : { false, true }) {
        Command command("sleep");
        command.arg("600");
        if (grouped)
            command.own_group();
        auto child = command.spawn();
        ASSERT_TRUE(child);
        // The field is a 64-bit mask in hexadecimal, so sixteen zeros mean that no signal is
        // blocked.
        EXPECT_EQ(status_field(child->id(), "SigBlk"), "0000000000000000");
        // The C library itself ignores its two internal real-time signals in
        // a child that it starts; the standard ones must all be left alone.
        EXPECT_EQ(std::stoull(status_field(child->id(), "SigIgn"), nullptr, 16) & 0x7fffffffULL, 0U);
        (void)child->stop_tree();
    }
}

} // namespace
} // namespace ferlix::platform
