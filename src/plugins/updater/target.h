#pragma once
// What a build of the shell is, as the update server sees it: operating
// system, processor and the kind of installer it was packaged with. The
// platform keys and the URL placeholders are derived from it.

#include <optional>
#include <string>
#include <vector>

namespace ferlix::plugins {

struct Target {
    std::string os; // "windows", "linux"
    std::string arch; // "x86_64", "aarch64"
    std::optional<std::string> installer_kind; // "nsis", "msi"; none when not packaged

    // This build: the installer kind is a build-time mark (FERLIX_INSTALLER_KIND).
    static Target this_build();
    // The product's Windows build, packaged with an NSIS installer.
    static Target windows_nsis();
};

// The `platforms` keys to try, in order: os-arch-kind (for a known kind),
// then os-arch.
std::vector<std::string> platform_keys(const Target& target);

// The "{{bundle_type}}" value: the installer kind, or "unknown".
std::string bundle_type(const Target& target);

} // namespace ferlix::plugins
