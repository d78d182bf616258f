#include "plugins/updater/start_installer.h"

#include "platform/error_text.h"

#include <cerrno>

namespace ferlix::plugins {

Result<> start_installer(const InstallerLaunch&)
{
    // A Windows installer is no program here; the hand-over fails as the
    // system would fail to execute it.
    return fail(platform::system_error(ENOEXEC));
}

} // namespace ferlix::plugins
