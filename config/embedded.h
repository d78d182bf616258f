#pragma once
// What the build embeds from the source tree: the splash page's asset table
// and the RGBA of icons/32x32.png. Defined by generated sources.

#include "framework/assets.h"
#include "framework/context.h"

#include <span>

namespace ferlix::config {

std::span<const fw::Asset> embedded_assets();

fw::Icon embedded_window_icon();

} // namespace ferlix::config
