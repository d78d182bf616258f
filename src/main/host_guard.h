#pragma once
// Closing the gap between recording a new Host and a quit that ran just
// before: shutdown_host found no child then, so the recorder stops it.

#include "base/error.h"
#include "main/app_state.h"

namespace ferlix::shell {

// When `quitting` is set, takes the recorded Host back out of the slot (if
// shutdown_host has not), ends it, waits and removes the pid file; returns
// whether the shell is quitting.
bool stop_host_if_quitting(AppState& state);

// A thread the shell needs could not be created: fatal.
void require_thread(const Result<>& started);

} // namespace ferlix::shell
