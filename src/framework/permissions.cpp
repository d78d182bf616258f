/*
 * Turns a permission identifier into the list of commands it grants, working from a built-in table
 * of manifests. resolve_permission splits the identifier, finds the manifest by name and hands the
 * rest to expand, which follows sets recursively and appends one CommandRef for each single
 * permission it reaches. The table has no list of permissions: expand runs allow_permission over
 * the manifest's commands and compares the results, so that spelling rule alone ties a set's
 * entries to the commands. The table is built on first use and only read afterwards.
 */
#include "framework/permissions.h"

namespace ferlix::fw {

namespace {

// Every command a core plug-in knows, also those no capability here grants,
// so a refusal of one is a decision of the grant check and not an accident
// of an incomplete list.
const std::vector<PermissionManifest>& manifests()
{
    // Built once, on the first call, which the language makes safe between threads. The views in
    // it point at string literals, so they stay valid for the whole run. A set entry must be the
    // allow_permission spelling of a command in the same manifest, or the name of a set there; one
    // bad entry makes the whole set fail to resolve.
    static const std::vector<PermissionManifest> all {
        { "core:app",
            { "app_hide", "app_show", "bundle_type", "default_window_icon", "exit", "fetch_data_store_identifiers",
                "framework_version", "identifier", "name", "register_listener", "remove_data_store", "remove_listener",
                "set_app_theme", "set_dock_visibility", "supports_multiple_windows", "version" },
            { { "default",
                { "allow-version", "allow-name", "allow-identifier", "allow-framework-version", "allow-bundle-type",
                    "allow-supports-multiple-windows", "allow-register-listener", "allow-remove-listener" } } } },
        { "core:event", { "emit", "emit_to", "listen", "unlisten" },
            { { "default", { "allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to" } } } },
        { "core:image", { "from_bytes", "from_path", "new", "rgba", "size" },
            { { "default", { "allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size" } } } },
        { "core:menu",
            { "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                "set_text", "text" },
            { { "default",
                { "allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove", "allow-remove-at",
                    "allow-items", "allow-get", "allow-popup", "allow-create-default", "allow-set-as-app-menu",
                    "allow-set-as-window-menu", "allow-text", "allow-set-text", "allow-is-enabled", "allow-set-enabled",
                    "allow-set-accelerator", "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp",
                    "allow-is-checked", "allow-set-checked", "allow-set-icon" } } } },
        { "core:path",
            { "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory" },
            { { "default",
                { "allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
                    "allow-extname", "allow-basename", "allow-is-absolute" } } } },
        { "core:resources", { "close" }, { { "default", { "allow-close" } } } },
        { "core:tray",
            { "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
                "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                "set_visible" },
            { { "default",
                { "allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
                    "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
                    "allow-set-icon-as-template", "allow-set-icon-with-as-template",
                    "allow-set-show-menu-on-left-click" } } } },
        { "core:webview",
            { "clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
                "internal_toggle_devtools", "print", "set_webview_zoom", "webview_close", "webview_hide",
                "webview_position", "webview_show", "webview_size" },
            { { "default",
                { "allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
                    "allow-internal-toggle-devtools" } } } },
        { "core:window",
            { "activity_name", "available_monitors", "close", "create", "current_monitor", "cursor_position", "destroy",
                "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
                "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
                "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible",
                "maximize", "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
                "scale_factor", "scene_identifier", "set_always_on_top", "set_focus", "set_fullscreen", "set_position",
                "set_size", "set_skip_taskbar", "set_title", "show", "start_dragging", "theme", "title",
                "toggle_maximize", "unmaximize", "unminimize" },
            { { "default",
                { "allow-get-all-windows", "allow-scale-factor", "allow-inner-position", "allow-outer-position",
                    "allow-inner-size", "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized",
                    "allow-is-maximized", "allow-is-focused", "allow-is-decorated", "allow-is-resizable",
                    "allow-is-maximizable", "allow-is-minimizable", "allow-is-closable", "allow-is-visible",
                    "allow-is-enabled", "allow-title", "allow-current-monitor", "allow-primary-monitor",
                    "allow-monitor-from-point", "allow-available-monitors", "allow-cursor-position", "allow-theme",
                    "allow-is-always-on-top", "allow-activity-name", "allow-scene-identifier",
                    "allow-internal-toggle-maximize" } } } },
    };
    return all;
}

// Sets may name sets; a deeper chain than this is a cycle in the data.
constexpr int MAX_SET_DEPTH = 16;

// Appends to `out` what `name` grants within one manifest, trying set names first and then single
// permissions. A command reached by two routes is appended twice. On failure `out` may already
// hold part of the result, so the caller has to discard it.
Result<> expand(const PermissionManifest& manifest, std::string_view plugin, std::string_view name, int depth,
    std::vector<CommandRef>& out)
{
    // The first call passes depth 0, so names are accepted down to depth 16. A set that lists
    // itself is entered 17 times, at depths 0 to 16, and the call at depth 17 fails instead of
    // recursing without end.
    if (depth > MAX_SET_DEPTH)
        return fail("permission sets of " + std::string(manifest.name) + " nest too deep at " + std::string(name));
    for (const auto& set : manifest.sets) {
        if (set.name != name)
            continue;
        // Entries are expanded in listed order, which gives the result its order: for
        // "core:event:default" that is listen, unlisten, emit, emit_to. The first entry that fails
        // ends the set.
        for (const auto entry : set.entries)
            if (auto ok = expand(manifest, plugin, entry, depth + 1, out); !ok)
                return ok;
        // Only the first set of this name counts, and a set without entries succeeds with no
        // commands.
        return {};
    }
    // The command is converted to the permission's spelling, not the other way round, because the
    // conversion loses information: a "-" in a permission could stand for either "_" or "-" in the
    // command.
    for (const auto command : manifest.commands) {
        if (allow_permission(command) == name) {
            // Both names are copied, so the result does not depend on how long the manifests live.
            out.push_back({ std::string(plugin), std::string(command) });
            return {};
        }
    }
    // Also reached for an empty name, as in "core:window:", since no set or permission in the
    // table is empty.
    return fail("unknown permission " + std::string(manifest.name) + ":" + std::string(name));
}

} // namespace

// The span refers to the static table, so callers may keep it.
std::span<const PermissionManifest> core_permission_manifests()
{
    return manifests();
}

std::string allow_permission(std::string_view command)
{
    std::string name = "allow-";
    // The conditional is evaluated before the append, so set_icon_as_template becomes
    // allow-set-icon-as-template.
    for (const char c : command)
        name += c == '_' ? '-' : c;
    return name;
}

std::string command_key(std::string_view plugin, std::string_view command)
{
    // The plug-in is given as CommandRef holds it, without "core:"; "window" and "close" give
    // "plugin:window|close".
    return "plugin:" + std::string(plugin) + "|" + std::string(command);
}

Result<std::vector<CommandRef>> resolve_permission(
    std::string_view identifier, std::span<const PermissionManifest> manifests)
{
    // The manifest's name is everything before the last ":".
    const auto colon = identifier.rfind(':');
    if (colon == std::string_view::npos)
        return fail("unknown permission " + std::string(identifier));
    // For "core:window:allow-close" the last colon is at index 11, leaving "core:window" and
    // "allow-close". Splitting at the first colon would give the manifest name "core", which
    // matches nothing in the table.
    const auto manifest_name = identifier.substr(0, colon);
    const auto permission = identifier.substr(colon + 1);
    for (const auto& manifest : manifests) {
        if (manifest.name != manifest_name)
            continue;
        std::string_view plugin = manifest.name;
        // Commands are recorded under the short plug-in name, "window" for "core:window", while
        // error texts keep the full manifest name. A manifest without the prefix keeps its name
        // whole.
        if (plugin.starts_with("core:"))
            plugin.remove_prefix(5);
        std::vector<CommandRef> commands;
        // The error is wrapped again because expand returns a Result of another type; the partly
        // filled `commands` is dropped here.
        if (auto ok = expand(manifest, plugin, permission, 0, commands); !ok)
            return fail(ok.error());
        return commands;
    }
    return fail("unknown permission " + std::string(identifier));
}

} // namespace ferlix::fw
