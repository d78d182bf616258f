#pragma once
// The page capability as written when the program is built, and its
// resolution into the grant table that the application context carries:
// which commands pages may call, from which pages, in which window.

#include "base/error.h"
#include "framework/acl.h"
#include "framework/permissions.h"

#include <span>
#include <string_view>
#include <vector>

namespace ferlix::config {

struct Capability {
    std::string_view identifier;
    std::vector<std::string_view> windows;
    std::vector<std::string_view> webviews;
    // Whether the application's own pages are granted.
    bool local { false };
    // Remote URL patterns, in the order their entries are appended.
    std::vector<std::string_view> remote_urls;
    // Permission and set identifiers, in the order written.
    std::vector<std::string_view> permissions;
};

// The one capability: the "main" window, the application's own pages and the
// Host's loopback pages, the core default sets and five window commands.
const Capability& main_capability();

// Expands the permissions into commands and gives each command key one entry
// per context: local first, then each remote pattern in order.
Result<fw::Grants> resolve_capability(
    const Capability& capability, std::span<const fw::PermissionManifest> manifests = fw::core_permission_manifests());

// The resolved grant of main_capability(). Its data is fixed, so it cannot
// fail; a broken build of that data ends the process at once.
fw::Grants generated_grants();

} // namespace ferlix::config
