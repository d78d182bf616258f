/*
 * Fills in the operating system, processor and installer kind from build-time macros, and derives
 * the manifest keys and the bundle type from them. Both derivations accept the same known kinds,
 * so any other kind adds no key and reads as "unknown".
 */
#include "plugins/updater/target.h"

namespace ferlix::plugins {

namespace {

bool known_kind(const std::string& kind)
{
    return kind == "nsis" || kind == "msi";
}

} // namespace

Target Target::this_build()
{
    Target target;
#if defined(_WIN32)
    target.os = "windows";
#elif defined(__APPLE__)
    target.os = "macos";
#else
    target.os = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
    target.arch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    target.arch = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
    target.arch = "i686";
#else
    target.arch = "unknown";
#endif
    const std::string kind = FERLIX_INSTALLER_KIND;
    if (!kind.empty())
        target.installer_kind = kind;
    return target;
}

Target Target::windows_nsis()
{
    return Target { .os = "windows", .arch = "x86_64", .installer_kind = "nsis" };
}

std::vector<std::string> platform_keys(const Target& target)
{
    const std::string base = target.os + "-" + target.arch;
    // "windows", "x86_64" and "nsis" give "windows-x86_64-nsis", then "windows-x86_64". The
    // specific key stands first because the lookup takes the first hit.
    if (target.installer_kind && known_kind(*target.installer_kind))
        return { base + "-" + *target.installer_kind, base };
    return { base };
}

std::string bundle_type(const Target& target)
{
    if (target.installer_kind && known_kind(*target.installer_kind))
        return *target.installer_kind;
    return "unknown";
}

} // namespace ferlix::plugins
