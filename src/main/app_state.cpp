#include "main/app_state.h"

#include <cstdio>
#include <cstdlib>

namespace ferlix::shell {

AppState::~AppState() = default;

void lock_broken(std::string_view lock_text)
{
    std::fprintf(stderr, "the %.*s lock is broken: an earlier holder failed while holding it\n",
        static_cast<int>(lock_text.size()), lock_text.data());
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

std::shared_ptr<AppState> app_state(const fw::App& app)
{
    auto state = app.state().try_get<AppState>();
    if (!state) {
        std::fputs("the shell's state is not registered\n", stderr);
        std::_Exit(EXIT_FAILURE);
    }
    return state;
}

} // namespace ferlix::shell
