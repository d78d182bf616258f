#include "main/shutdown.h"

namespace ferlix::shell {

void shutdown_host(const fw::App&)
{
    // FIXME: stop the Host once the application state holds one.
}

} // namespace ferlix::shell
