#include "main/shutdown.h"

#include "host/pid_file.h"
#include "main/app_state.h"

namespace ferlix::shell {

void shutdown_host(const fw::App& app)
{
    auto state = app.state().try_get<AppState>();
    if (!state)
        return;
    // Set before the child is taken, so a supervisor holding the lock next
    // sees it at its next test and never counts the exit caused here.
    state->quitting.store(true, std::memory_order_seq_cst);
    auto child = state->child.take();
    if (!child)
        return;
    (void)child->kill();
    (void)child->wait();
    host::remove_pid_file();
}

} // namespace ferlix::shell
