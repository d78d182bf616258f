/*
 * Feeds hand-made colour and mask bitmaps to icon_from_bitmaps, and lambdas as loaders to
 * load_default_window_icon, then checks the icon that comes out. Input pixels are in b, g, r, a
 * order and output pixels in r, g, b, a. Transparency comes from the colour bitmap if one of its
 * alpha bytes is set, otherwise from the mask. Unusable input gives an empty result, so the tests
 * assert the icon before reading it.
 */
#include "framework/icon_convert.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ferlix::fw {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Bitmaps of `width` x `height` pixels given as {b, g, r, a} quadruples.
BitmapRead bitmap(std::int32_t width, std::int32_t height, std::vector<std::uint8_t> pixels)
{
    // Rows follow from the byte count and not from the height, so a test can describe a read that
    // returned too much: 8 bytes at width 1 make 2 rows even when the height is 1. The width
    // divides here and must not be 0.
    const auto rows = static_cast<std::uint32_t>(pixels.size() / 4 / static_cast<std::size_t>(width));
    return { .width = width, .height = height, .rows = rows, .pixels = std::move(pixels) };
}

TEST(IconSize, MetricsBelowOneCountAs32)
{
    const struct {
        std::int32_t width, height, expected_width, expected_height;
    } cases[] = {
        { 0, 0, 32, 32 },
        { -1, -1, 32, 32 },
        { 0, 48, 32, 48 },
        { 48, -7, 48, 32 },
        { 1, 1, 1, 1 },
        { 64, 32, 64, 32 },
    };
    for (const auto& c : cases) {
        std::pair<std::int32_t, std::int32_t> asked;
        // The loader returns nothing, as only the size it is asked for matters. Each metric is
        // replaced on its own: 48 x -7 is asked for as 48 x 32.
        load_default_window_icon(c.width, c.height, [&](std::int32_t w, std::int32_t h) {
            asked = { w, h };
            return std::optional<IconBitmaps> {};
        });
        EXPECT_EQ(asked, std::pair(c.expected_width, c.expected_height)) << c.width << " x " << c.height;
    }
}

TEST(IconConvert, AllZeroAlphaTakesTheMask)
{
    // 2 x 2, rows top to bottom; the mask is black (opaque) on the diagonal.
    const IconBitmaps bitmaps {
        .color = bitmap(2, 2, { 1, 2, 3, 0, /**/ 4, 5, 6, 0, /**/ 7, 8, 9, 0, /**/ 10, 11, 12, 0 }),
        .mask = bitmap(2, 2, { 0, 0, 0, 0, /**/ 255, 255, 255, 0, /**/ 255, 0, 0, 0, /**/ 0, 255, 255, 255 }),
    };
    const auto icon = icon_from_bitmaps(bitmaps);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 2u);
    EXPECT_EQ(icon->height, 2u);
    // The first byte of a mask pixel decides: {255, 0, 0, 0} gives alpha 0 and {0, 255, 255, 255}
    // gives 255.
    EXPECT_THAT(icon->rgba, ElementsAre(3, 2, 1, 255, /**/ 6, 5, 4, 0, /**/ 9, 8, 7, 0, /**/ 12, 11, 10, 255));
}

TEST(IconConvert, AnyNonZeroAlphaIsKept)
{
    // The mask would make every pixel transparent; it is not consulted, not even read.
    for (const bool with_mask : { true, false }) {
        // One alpha of 1 settles it for the whole bitmap, so the two pixels with alpha 0 stay
        // transparent.
        IconBitmaps bitmaps { .color = bitmap(3, 1, { 10, 20, 30, 0, /**/ 40, 50, 60, 1, /**/ 70, 80, 90, 0 }),
            .mask = std::nullopt };
        if (with_mask)
            bitmaps.mask = bitmap(3, 1, std::vector<std::uint8_t>(12, 255));
        const auto icon = icon_from_bitmaps(bitmaps);
        ASSERT_TRUE(icon) << with_mask;
        EXPECT_THAT(icon->rgba, ElementsAre(30, 20, 10, 0, /**/ 60, 50, 40, 1, /**/ 90, 80, 70, 0));
    }
}

TEST(IconConvert, MaskOverTheSmallerPixelCount)
{
    const IconBitmaps bitmaps {
        .color = bitmap(2, 2, std::vector<std::uint8_t>(16, 0)),
        .mask = bitmap(1, 2, { 0, 0, 0, 0, /**/ 0, 0, 0, 0 }),
    };
    // Mask pixels are matched by index, not by row and column: the mask's second row serves the
    // second pixel of the colour's first row. The last two pixels have no mask pixel and keep
    // alpha 0.
    const auto icon = icon_from_bitmaps(bitmaps);
    ASSERT_TRUE(icon);
    EXPECT_THAT(icon->rgba, ElementsAreArray({ 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0 }));
}

TEST(IconConvert, OnlyTheBitmapsPixelsAreTaken)
{
    // A read that hands back an extra row beyond the height.
    auto color = bitmap(1, 1, { 1, 2, 3, 4, /**/ 5, 6, 7, 8 });
    const auto icon = icon_from_bitmaps({ .color = color, .mask = std::nullopt });
    ASSERT_TRUE(icon);
    EXPECT_THAT(icon->rgba, ElementsAre(3, 2, 1, 4));
}

TEST(IconConvert, FailuresGiveNoIcon)
{
    const auto opaque = [] { return bitmap(2, 2, std::vector<std::uint8_t>(16, 255)); };
    const auto transparent = [] { return bitmap(2, 2, std::vector<std::uint8_t>(16, 0)); };
    auto short_read = opaque();
    // All 16 bytes are still there; a row count of 1 against a height of 2 is enough to fail.
    short_read.rows = 1;
    auto short_bytes = opaque();
    short_bytes.pixels.resize(12);
    auto short_mask = transparent();
    short_mask.rows = 1;
    auto empty = opaque();
    // Set after the bitmap is built, because bitmap() divides by the width.
    empty.width = 0;
    auto negative = opaque();
    negative.height = -2;

    const std::pair<const char*, IconBitmaps> cases[] = {
        { "monochrome", { .color = std::nullopt, .mask = transparent() } },
        { "short colour read", { .color = short_read, .mask = transparent() } },
        { "colour bytes short of its rows", { .color = short_bytes, .mask = transparent() } },
        { "no mask where it is needed", { .color = transparent(), .mask = std::nullopt } },
        { "short mask read", { .color = transparent(), .mask = short_mask } },
        { "empty bitmap", { .color = empty, .mask = transparent() } },
        { "negative size", { .color = negative, .mask = transparent() } },
    };
    for (const auto& [name, bitmaps] : cases)
        EXPECT_FALSE(icon_from_bitmaps(bitmaps)) << name;

    EXPECT_FALSE(load_default_window_icon(32, 32, [](auto, auto) { return std::optional<IconBitmaps> {}; }));
}

TEST(IconConvert, LoadConvertsWhatTheLoaderGives)
{
    // Both metrics become 32, so the loader fills 32 * 32 * 4 = 4096 bytes. Alpha 0x80 is not
    // zero, so no mask is needed.
    const auto icon = load_default_window_icon(0, -1, [](std::int32_t w, std::int32_t h) {
        return std::optional<IconBitmaps>(
            IconBitmaps { .color = bitmap(w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w * h * 4), 0x80)),
                .mask = std::nullopt });
    });
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 32u);
    EXPECT_EQ(icon->height, 32u);
    EXPECT_EQ(icon->rgba.size(), 32u * 32u * 4u);
}

} // namespace
} // namespace ferlix::fw
