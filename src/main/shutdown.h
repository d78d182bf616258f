#pragma once

#include "framework/app.h"

namespace ferlix::shell {

struct AppState;

// Stops the Host for quit, exit and update: marks the shell as quitting,
// ends the Host with every process it started, waits for the Host and
// removes the pid file. Does nothing when the shell's state was never
// registered. Any number of calls.
void shutdown_host(const fw::App& app);

// For the boot and the supervisor right after they recorded a new Host: a
// quit that came just before found nothing to stop, so the Host is stopped
// here. Returns whether the shell is quitting.
bool stop_host_if_quitting(AppState& state);

} // namespace ferlix::shell
