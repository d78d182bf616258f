/*
 * Kills and reaps a Host recorded too late for the quit to see, then removes its pid file.
 */
#include "main/host_guard.h"

#include "host/pid_file.h"

#include <cstdio>
#include <cstdlib>

namespace ferlix::shell {

bool stop_host_if_quitting(AppState& state)
{
    if (!state.quitting)
        return false;
    // take() empties the slot under its lock, so two callers cannot both get the child.
    if (auto child = state.child.take()) {
        (void)child->kill();
        (void)child->wait();
        host::remove_pid_file();
    }
    return true;
}

void require_thread(const Result<>& started)
{
    if (started)
        return;
    std::fprintf(stderr, "failed to spawn thread: %s\n", started.error().message().c_str());
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

} // namespace ferlix::shell
