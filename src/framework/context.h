#pragma once
// The application context: everything fixed when the program is built that
// the framework needs to build the application. Read-only after the build.

#include "framework/acl.h"
#include "framework/assets.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ferlix::fw {

// An RGBA image, rows top to bottom.
struct Icon {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
};

struct WindowConfig {
    std::string label { "main" };
    bool create { true };
    std::string url { "index.html" }; // an application page, or an absolute URL
    std::string title;
    int width { 800 };
    int height { 600 };
    std::string additional_browser_args;
    bool visible { true };
    bool resizable { true };
    bool maximizable { true };
    bool minimizable { true };
    bool closable { true };
    bool decorations { true };
    bool focus { true };
    bool center { false };
    bool fullscreen { false };
    bool maximized { false };
    bool always_on_top { false };
    bool skip_taskbar { false };
    bool zoom_hotkeys_enabled { false };
    bool devtools { false };
    // Carried for the configuration's sake; backends may not act on all of them.
    bool shadow { true };
    bool focusable { true };
    bool drag_drop_enabled { true };
    bool allow_link_preview { true };
    bool general_autofill_enabled { true };
    bool transparent { false };
    bool always_on_bottom { false };
    bool visible_on_all_workspaces { false };
    bool content_protected { false };
    bool incognito { false };
    bool browser_extensions_enabled { false };
    bool javascript_disabled { false };
    bool use_https_scheme { false };
};

struct PackageInfo {
    std::string name;
    std::string version; // semantic version text; parsed where it is compared
    std::string authors;
    std::string description;
    std::string crate_name;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    // Plug-in settings by plug-in name, as written at build time.
    std::vector<std::pair<std::string, std::string>> plugins; // name, JSON text
};

struct Context {
    AppConfig config;
    AssetTable assets;
    std::optional<Icon> default_window_icon;
    PackageInfo package_info;
    // The commands pages may call, resolved from the capability at build time.
    Grants grants;
};

} // namespace ferlix::fw
