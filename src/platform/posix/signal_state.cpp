#include "platform/signal_state.h"

#include <csignal>
#include <initializer_list>

namespace ferlix::platform {

void reset_inherited_signal_state()
{
    struct sigaction default_action { };
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);

    // With SIGCHLD ignored (or SA_NOCLDWAIT) the kernel reaps children by
    // itself, and every wait for one fails with ECHILD.
    ::sigaction(SIGCHLD, &default_action, nullptr);

    // The event loop installs its own handlers for these; until then, and in
    // processes that libraries start without resetting them, an ignored one
    // would stay ignored.
    for (const int signal : { SIGTERM, SIGINT, SIGHUP }) {
        struct sigaction current { };
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            ::sigaction(signal, &default_action, nullptr);
    }

    // A blocked signal is never delivered: the session's SIGTERM would not
    // end the program.
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
}

} // namespace ferlix::platform
