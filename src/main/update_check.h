#pragma once
// The periodic update check: UPDATE_FIRST_DELAY after set-up, then
// UPDATE_INTERVAL after the end of each cycle, for the life of the process.

#include "framework/app.h"

#include <chrono>

namespace ferlix::shell {

inline constexpr std::chrono::seconds UPDATE_FIRST_DELAY { 90 };
inline constexpr std::chrono::seconds UPDATE_INTERVAL { 21600 };

// The task's body on the async run time; never returns.
[[noreturn]] void update_check_loop(const fw::App& app);

// One check cycle.
void run_update_cycle(const fw::App& app);

} // namespace ferlix::shell
