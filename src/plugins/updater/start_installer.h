#pragma once
// Starting the installer: the shell's "open" operation with a parameter
// string, a normal window and no working directory of its own. Replaceable,
// so tests can see what would be started.

#include "base/error.h"
#include "plugins/updater/installer.h"

#include <filesystem>
#include <functional>
#include <string>

namespace ferlix::plugins {

struct InstallerLaunch {
    PackageKind kind { PackageKind::Nsis }; // Nsis or Msi
    std::filesystem::path installer; // the .exe or .msi file written
    std::string program; // what is started: the installer, or msiexec for an MSI
    std::string parameters;
};

using InstallerStart = std::function<Result<>(const InstallerLaunch&)>;

// This platform's start. Where Windows installers cannot run it fails with
// the system's text for an executable of the wrong format.
Result<> start_installer(const InstallerLaunch& launch);

} // namespace ferlix::plugins
