#include "config/context.h"

#include "config/capability.h"
#include "config/embedded.h"
#include "config/update_pubkey.h"

#include <nlohmann/json.hpp>

namespace ferlix::config {

namespace {

fw::WindowConfig main_window()
{
    // Every setting is written out, also where it equals the framework's
    // default, so this reads as the whole window definition.
    return fw::WindowConfig {
        .label = "main",
        .create = true,
        .url = "index.html",
        .title = "Ferlix",
        .width = 1280,
        .height = 840,
        .additional_browser_args = "--enable-features=msWebView2EnableDraggableRegions "
                                   "--autoplay-policy=no-user-gesture-required --enable-media-stream",
        .visible = true,
        .resizable = true,
        .maximizable = true,
        .minimizable = true,
        .closable = true,
        .decorations = true,
        .focus = true,
        .center = false,
        .fullscreen = false,
        .maximized = false,
        .always_on_top = false,
        .skip_taskbar = false,
        .zoom_hotkeys_enabled = false,
        .devtools = false,
        .shadow = true,
        .focusable = true,
        .drag_drop_enabled = true,
        .allow_link_preview = true,
        .general_autofill_enabled = true,
        .transparent = false,
        .always_on_bottom = false,
        .visible_on_all_workspaces = false,
        .content_protected = false,
        .incognito = false,
        .browser_extensions_enabled = false,
        .javascript_disabled = false,
        // Pages load over the custom scheme's plain form.
        .use_https_scheme = false,
    };
}

// The updater plug-in's settings: no endpoint of its own (the update check
// supplies one), the release key, and the passive Windows installer.
std::string updater_settings()
{
    const nlohmann::ordered_json settings {
        { "endpoints", nlohmann::ordered_json::array() },
        { "pubkey", std::string(UPDATE_PUBKEY) },
        { "windows", { { "installMode", "passive" } } },
    };
    return settings.dump();
}

} // namespace

fw::Context generated_context(WindowIcon icon)
{
    fw::Context context;
    context.config = fw::AppConfig {
        .product_name = "Ferlix",
        .version = "0.3.0",
        .identifier = "ai.ferlix.desktop",
        .windows = { main_window() },
        .plugins = { { "updater", updater_settings() } },
    };
    context.assets = fw::AssetTable(embedded_assets());
    if (icon == WindowIcon::Embedded)
        context.default_window_icon = embedded_window_icon();
    context.package_info = fw::PackageInfo {
        .name = "Ferlix",
        .version = "0.3.0",
        .authors = "Ferlix",
        .description = "Ferlix native window: one Host it starts itself, tray, launch at login, signed updates",
        .crate_name = "ferlix-desktop",
    };
    context.grants = generated_grants();
    return context;
}

} // namespace ferlix::config
