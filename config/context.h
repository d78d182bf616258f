#pragma once
// The application context fixed at build time: identity, the one "main"
// window, the package information, the updater settings, the splash page's
// asset table and the default window icon. Nothing is read at run time.

#include "framework/context.h"

#include <array>
#include <string_view>

namespace ferlix::config {

// Whether the context carries the default window icon; tests leave it out to
// show what a missing icon does.
enum class WindowIcon {
    Embedded,
    None,
};

// The bundle's icon files, in the order the packagers take them.
inline constexpr std::array<std::string_view, 5> BUNDLE_ICONS {
    "icons/32x32.png",
    "icons/128x128.png",
    "icons/128x128@2x.png",
    "icons/icon.icns",
    "icons/icon.ico",
};

// The frontend directory the asset table is built from, relative to config/.
inline constexpr std::string_view FRONTEND_DIST = "../splash";

// Builds the context; cheap enough to call once per start, and never fails.
fw::Context generated_context(WindowIcon icon = WindowIcon::Embedded);

} // namespace ferlix::config
