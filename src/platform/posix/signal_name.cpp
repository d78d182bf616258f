/*
 * Turns a signal number into its SIG name: 9 gives SIGKILL, an unknown number an empty string.
 */
#include "platform/exit_status.h"

#include <cstring>
#include <string>

namespace ferlix::platform {

std::string signal_name(int signal)
{
    const char* abbreviation = ::sigabbrev_np(signal);
    return abbreviation ? std::string("SIG") + abbreviation : std::string();
}

} // namespace ferlix::platform
