#pragma once
// Starting the installer: the shell's "open" operation with a parameter
// string, a normal window and no working directory of its own. Whether this
// platform can start a kind at all is asked first, before the shell lets go
// of its tray and windows. Both replaceable, so tests can see what would be
// started.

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
using InstallerCheck = std::function<Result<>(PackageKind)>;

// Whether this platform can start an installer of `kind` (Nsis or Msi).
// Where Windows installers cannot run it fails with the system's text for an
// executable of the wrong format.
Result<> can_start_installer(PackageKind kind);

// This platform's start; fails as can_start_installer does where that fails.
Result<> start_installer(const InstallerLaunch& launch);

} // namespace ferlix::plugins
