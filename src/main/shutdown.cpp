#include "main/shutdown.h"

#include "host/pid_file.h"
#include "main/app_state.h"

namespace ferlix::shell {

namespace {

// The lock is held only to take the child out, never while it ends.
void stop_recorded_host(AppState& state)
{
    auto child = state.child.take();
    if (!child)
        return;
    // Everything the Host started goes with it: the tray item promises to
    // stop the background tasks.
    (void)child->stop_tree();
    host::remove_pid_file();
}

} // namespace

void shutdown_host(const fw::App& app)
{
    auto state = app.state().try_get<AppState>();
    if (!state)
        return;
    // Set before the child is taken, so a supervisor holding the lock next
    // sees it at its next test and never counts the exit caused here.
    state->quitting.store(true, std::memory_order_seq_cst);
    stop_recorded_host(*state);
}

bool stop_host_if_quitting(AppState& state)
{
    if (!state.quitting)
        return false;
    stop_recorded_host(state);
    return true;
}

} // namespace ferlix::shell
