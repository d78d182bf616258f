#include "plugins/updater/start_installer.h"

#include "platform/error_text.h"

#include <cerrno>

namespace ferlix::plugins {

// Every installer kind is a Windows program, which this system cannot
// execute; the hand-over fails as the system would fail to execute it.
Result<> can_start_installer(PackageKind)
{
    return fail(platform::system_error(ENOEXEC));
}

Result<> start_installer(const InstallerLaunch& launch)
{
    return can_start_installer(launch.kind);
}

} // namespace ferlix::plugins
