/*
 * Prints the message and ends the process without running exit handlers or static destructors.
 */
#include "main/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace ferlix::shell {

void fatal(std::string_view message)
{
    // The explicit length is needed because a string_view may lack a terminator.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

void require_thread(const Result<>& started)
{
    if (!started)
        fatal("failed to spawn thread: " + started.error().message());
}

} // namespace ferlix::shell
