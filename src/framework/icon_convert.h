#pragma once
// The default window icon as Windows hands it over: an icon resource read back
// as a colour and a mask bitmap, turned into RGBA. The system calls sit behind
// `IconLoader` so the conversion runs on any bitmaps, real or made up.

#include "framework/context.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace ferlix::fw {

// One bitmap as a read returned it: `rows` whole rows of `width` 32-bit
// pixels, top to bottom. A short read has fewer rows than `height`.
struct BitmapRead {
    std::int32_t width { 0 };
    std::int32_t height { 0 };
    std::uint32_t rows { 0 };
    std::vector<std::uint8_t> pixels; // rows * width * 4 bytes, blue-green-red-alpha
};

// What loading the icon resource at one size gave.
struct IconBitmaps {
    std::optional<BitmapRead> color; // none: a monochrome icon
    std::optional<BitmapRead> mask; // none: the mask could not be read
};

// Loads the icon resource at the size asked for; none when there is no such
// resource or it cannot be loaded.
using IconLoader = std::function<std::optional<IconBitmaps>(std::int32_t width, std::int32_t height)>;

// The size to load the icon at from the system's large-icon metrics: a metric
// below 1 counts as 32.
std::pair<std::int32_t, std::int32_t> icon_size_from_metrics(std::int32_t metric_width, std::int32_t metric_height);

// RGBA from the bitmaps: alpha from the mask (255 where its pixel's first byte
// is 0, else 0) when every colour alpha is 0, then blue and red swapped.
// None for a monochrome icon, a short or missing read, or an empty bitmap.
std::optional<Icon> icon_from_bitmaps(const IconBitmaps& bitmaps);

// The whole load: size from the metrics, the loader, the conversion. Any
// failure gives none, and nothing is reported.
std::optional<Icon> load_default_window_icon(
    std::int32_t metric_width, std::int32_t metric_height, const IconLoader& loader);

} // namespace ferlix::fw
