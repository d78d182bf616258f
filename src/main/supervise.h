#pragma once
// The supervisor: polls the Host every SUPERVISE_INTERVAL, restarts it after
// an unexpected exit with a growing pause, and gives up at the MAX_RESTARTS-th
// exit within RESTART_WINDOW. Ends when the shell quits.

#include "base/clock.h"
#include "framework/app.h"
#include "host/runtime_paths.h"
#include "main/launch_config.h"

#include <array>
#include <chrono>
#include <deque>

namespace ferlix::shell {

inline constexpr std::chrono::seconds SUPERVISE_INTERVAL { 2 };
inline constexpr std::chrono::seconds RESTART_WINDOW { 600 };
inline constexpr int MAX_RESTARTS = 5;
inline constexpr std::array<std::chrono::seconds, 3> RESTART_BACKOFF { std::chrono::seconds(1), std::chrono::seconds(5),
    std::chrono::seconds(30) };

// The recent unexpected exits of the Host, on a monotonic clock.
class RecentExits {
public:
    // Counts the exits less than RESTART_WINDOW before `now` (later instants
    // stay), then records `now`; returns that count of earlier exits.
    int record(Clock::TimePoint now);

private:
    std::deque<Clock::TimePoint> m_exits;
};

// The pause before a restart after `earlier` exits in the window.
Clock::Duration restart_backoff(int earlier);

// The supervisor thread's body. Waits go through app.clock().
void supervise(const fw::App& app, const host::RuntimePaths& paths, const LaunchConfig& launch);

std::string give_up_message(std::string_view error_log_path);

} // namespace ferlix::shell
