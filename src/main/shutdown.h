#pragma once

#include "framework/app.h"

namespace ferlix::shell {

// Stops the Host for quit, exit and update: marks the shell as quitting,
// ends the Host process, waits for it and removes the pid file. Does nothing
// when the shell's state was never registered. Any number of calls.
void shutdown_host(const fw::App& app);

} // namespace ferlix::shell
