#pragma once
// The installer hand-over as plain logic: the kind of a package by its first
// bytes, the update work directory and file names, and the NSIS and MSI
// parameter strings with the quoting the Windows command-line parser reverses.

#include "base/error.h"
#include "plugins/updater/updater_settings.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferlix::plugins {

enum class PackageKind { Nsis, Msi, Zip };

// None for a package of no known kind.
std::optional<PackageKind> package_kind(std::string_view package);

// Quotes one argument for the NSIS installer's command line.
std::string quote_nsis_argument(std::string_view argument);

// Quotes one argument inside the MSI property LAUNCHAPPARGS.
std::string quote_msi_launch_argument(std::string_view argument);

struct HandOverArgs {
    InstallMode mode { InstallMode::Passive };
    std::vector<std::string> installer_args; // appended unchanged
    std::vector<std::string> shell_args; // without the program path
    bool restart { true };
};

// "/P /UPDATE /R /ARGS --hidden" and the like.
std::string nsis_parameters(const HandOverArgs& args);

// "/i "file.msi" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="...""
std::string msi_parameters(const std::filesystem::path& msi_file, const HandOverArgs& args);

// SYSTEMROOT followed by "\System32\msiexec.exe", or "msiexec.exe" alone.
std::string msiexec_program(const std::optional<std::string>& system_root);

// Creates "{product}-{version}-updater-XXXXXX" in `parent` (six random
// letters and digits, drawn again while the name exists).
Result<std::filesystem::path> create_update_work_dir(
    const std::filesystem::path& parent, std::string_view product_name, std::string_view version);

// "{product}-{version}-installer.exe" or ".msi".
std::string installer_file_name(std::string_view product_name, std::string_view version, PackageKind kind);

// The first file of `dir` in listing order whose extension is exactly "exe"
// or "msi"; the error when there is none is the archive text.
Result<std::pair<std::filesystem::path, PackageKind>> find_installer_in(const std::filesystem::path& dir);

inline constexpr std::string_view INVALID_BINARY_FORMAT = "invalid updater binary format";
inline constexpr std::string_view BINARY_NOT_IN_ARCHIVE = "binary for the current target not found in the archive";

} // namespace ferlix::plugins
