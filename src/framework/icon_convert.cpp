#include "framework/icon_convert.h"

#include <algorithm>
#include <utility>

namespace ferlix::fw {

namespace {

// The pixel count of a whole bitmap, or none when the read is short, the
// bitmap is empty or its bytes do not match its rows.
std::optional<std::size_t> whole_bitmap_pixels(const BitmapRead& bitmap)
{
    if (bitmap.width <= 0 || bitmap.height <= 0)
        return std::nullopt;
    const auto width = static_cast<std::size_t>(bitmap.width);
    const auto height = static_cast<std::size_t>(bitmap.height);
    if (bitmap.rows < height)
        return std::nullopt;
    // Both sides are below 2^31, so the product fits; the bytes must cover it.
    const std::size_t count = width * height;
    if (bitmap.pixels.size() < count * 4)
        return std::nullopt;
    return count;
}

} // namespace

std::pair<std::int32_t, std::int32_t> icon_size_from_metrics(std::int32_t metric_width, std::int32_t metric_height)
{
    return { metric_width < 1 ? 32 : metric_width, metric_height < 1 ? 32 : metric_height };
}

std::optional<Icon> icon_from_bitmaps(const IconBitmaps& bitmaps)
{
    if (!bitmaps.color)
        return std::nullopt;
    const auto count = whole_bitmap_pixels(*bitmaps.color);
    if (!count)
        return std::nullopt;

    // Only the rows the bitmap has: a read may hand back more than asked.
    std::vector<std::uint8_t> rgba(
        bitmaps.color->pixels.begin(), bitmaps.color->pixels.begin() + static_cast<std::ptrdiff_t>(*count * 4));

    bool all_alpha_zero = true;
    for (std::size_t i = 0; i < *count; ++i) {
        if (rgba[i * 4 + 3] != 0) {
            all_alpha_zero = false;
            break;
        }
    }
    // Icons drawn without an alpha channel carry their shape in the mask.
    if (all_alpha_zero) {
        if (!bitmaps.mask)
            return std::nullopt;
        const auto mask_count = whole_bitmap_pixels(*bitmaps.mask);
        if (!mask_count)
            return std::nullopt;
        const std::size_t n = std::min(*count, *mask_count);
        for (std::size_t i = 0; i < n; ++i)
            rgba[i * 4 + 3] = bitmaps.mask->pixels[i * 4] == 0 ? 255 : 0;
    }

    for (std::size_t i = 0; i < *count; ++i)
        std::swap(rgba[i * 4], rgba[i * 4 + 2]);

    return Icon {
        .rgba = std::move(rgba),
        .width = static_cast<std::uint32_t>(bitmaps.color->width),
        .height = static_cast<std::uint32_t>(bitmaps.color->height),
    };
}

std::optional<Icon> load_default_window_icon(
    std::int32_t metric_width, std::int32_t metric_height, const IconLoader& loader)
{
    const auto [width, height] = icon_size_from_metrics(metric_width, metric_height);
    auto bitmaps = loader(width, height);
    if (!bitmaps)
        return std::nullopt;
    return icon_from_bitmaps(*bitmaps);
}

} // namespace ferlix::fw
