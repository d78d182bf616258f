#pragma once
// The framework's permission catalogue: one manifest per core plug-in, each
// with the commands it knows, one "allow-" permission per command, and its
// permission sets (the "default" set among them). A capability names
// permissions and sets by identifier ("core:window:default",
// "core:window:allow-close"); resolving one yields the commands it allows.

#include "base/error.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ferlix::fw {

struct PermissionSet {
    std::string_view name;
    // Permissions ("allow-title") or other sets of the same manifest.
    std::vector<std::string_view> entries;
};

struct PermissionManifest {
    std::string_view name; // "core:window"
    std::vector<std::string_view> commands;
    std::vector<PermissionSet> sets;
};

// A command as a permission allows it: its plug-in and its name.
struct CommandRef {
    std::string plugin;
    std::string command;

    friend bool operator==(const CommandRef&, const CommandRef&) = default;
};

std::span<const PermissionManifest> core_permission_manifests();

// "allow-" + the command's name with each "_" written "-".
std::string allow_permission(std::string_view command);

// "plugin:" + plug-in + "|" + command.
std::string command_key(std::string_view plugin, std::string_view command);

// The commands a permission or set allows, sets expanded recursively, in the
// order the set lists them. Fails for an identifier no manifest knows.
Result<std::vector<CommandRef>> resolve_permission(
    std::string_view identifier, std::span<const PermissionManifest> manifests = core_permission_manifests());

} // namespace ferlix::fw
