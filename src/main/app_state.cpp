/*
 * Ends the process on a broken lock or a missing state, so callers of app_state get a non-null
 * pointer and need no check.
 */
#include "main/app_state.h"

#include "main/fatal.h"

namespace ferlix::shell {

AppState::~AppState() = default;

void lock_broken(std::string_view lock_text)
{
    fatal("the " + std::string(lock_text) + " lock is broken: an earlier holder failed while holding it");
}

std::shared_ptr<AppState> app_state(const fw::App& app)
{
    auto state = app.state().try_get<AppState>();
    if (!state)
        fatal("the shell's state is not registered");
    return state;
}

} // namespace ferlix::shell
