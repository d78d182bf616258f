/*
 * Checks how a requested path is resolved to a page and how Brotli data is unpacked. compress()
 * makes the input, serve_asset() or brotli_decode() turns it back, and as_text() makes the bytes
 * comparable with a string. Lookups run on the generated context and on the small Pages table,
 * where the body that comes back shows which fallback answered.
 */
#include "support/temp_dir.h"

#include "config/context.h"
#include "framework/assets.h"

#include <brotli/encode.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>

namespace ferlix::fw {
namespace {

std::vector<std::uint8_t> compress(std::string_view text, int quality = BROTLI_MAX_QUALITY)
{
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    // Goes in as the buffer's capacity and comes back as the number of bytes written, to which the
    // resize then trims the buffer.
    std::size_t size = out.size();
    const bool ok = BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
    EXPECT_TRUE(ok);
    out.resize(size);
    return out;
}

std::string as_text(const std::vector<std::uint8_t>& bytes)
{
    return { bytes.begin(), bytes.end() };
}

std::string splash_page_source()
{
    return test::read_file(std::filesystem::path(FERLIX_SOURCE_DIR) / "splash/index.html");
}

TEST(AssetLookup, EveryPathOfTheProtocolYieldsTheSplashPage)
{
    const auto context = config::generated_context();
    const auto page = splash_page_source();
    ASSERT_FALSE(page.empty());
    // Unknown paths must give the page too, because the lookup ends at "/index.html".
    for (const std::string_view path : { "/", "", "index.html", "/index.html", "index", "/index", "/nope/", "a/b",
             "//index.html", "/index.html/", "a/b/c.js" }) {
        const auto served = serve_asset(context.assets, path);
        ASSERT_TRUE(served) << path << ": " << served.error().message();
        EXPECT_EQ(as_text(served->body), page) << path;
        EXPECT_EQ(served->mime_type, "text/html") << path;
    }
}

// A table of our own, to see which fallback answers.
struct Pages {
    // Members are initialised in the order they are declared, so the byte vectors must stay above
    // assets, and assets above table, which are built from them.
    std::vector<std::uint8_t> app = compress("app");
    std::vector<std::uint8_t> app_html = compress("app.html");
    std::vector<std::uint8_t> docs_index = compress("docs index");
    std::vector<std::uint8_t> index = compress("index");
    // Cutting the stream in half leaves an entry that can be found but not decoded.
    std::vector<std::uint8_t> broken = [] {
        auto bytes = compress(std::string(2000, 'x') + "broken");
        bytes.resize(bytes.size() / 2);
        return bytes;
    }();
    std::vector<Asset> assets {
        { "/app", "text/plain", app },
        { "/app.html", "text/html", app_html },
        { "/only.html", "text/html", app_html },
        { "/docs/index.html", "text/html", docs_index },
        { "/broken.html", "text/html", broken },
        { "/index.html", "text/html", index },
    };
    AssetTable table { assets };
};

TEST(AssetLookup, FallbacksInOrder)
{
    const Pages pages;
    const std::pair<std::string_view, std::string_view> cases[] = {
        { "app", "app" }, // the path itself wins over ".html"
        { "/app", "app" },
        { "app.html", "app.html" },
        { "only", "app.html" }, // then ".html"
        { "docs", "docs index" }, // then "/index.html"
        { "/docs", "docs index" },
        { "docs/", "index" }, // "/docs//index.html" is no key
        { "broken", "index" }, // a page that does not decode counts as missing
        { "broken.html", "index" },
        { "/APP", "index" }, // keys match byte for byte
        { "ap", "index" },
        { "/", "index" },
    };
    for (const auto& [path, body] : cases) {
        // "broken" reaches "/broken.html", which is found but does not decode, and so ends at
        // "/index.html".
        const auto served = serve_asset(pages.table, path);
        ASSERT_TRUE(served) << path;
        EXPECT_EQ(as_text(served->body), body) << path;
    }
    EXPECT_EQ(serve_asset(pages.table, "app")->mime_type, "text/plain");
}

TEST(AssetLookup, MissingWhenEvenTheIndexFails)
{
    Pages pages;
    // The table refers to these entries and does not copy them, so the change reaches the lookup
    // and breaks its last resort.
    pages.assets.back().brotli = pages.broken;
    EXPECT_FALSE(serve_asset(pages.table, "/"));
    EXPECT_FALSE(serve_asset(AssetTable {}, "/"));
    EXPECT_TRUE(serve_asset(pages.table, "/app"));
}

TEST(AssetTable, FindIsExact)
{
    const Pages pages;
    EXPECT_EQ(pages.table.find("/app.html"), &pages.assets[1]);
    EXPECT_EQ(pages.table.find("/app.htm"), nullptr);
    // Keys begin with a slash; accepting "app.html" without one is serve_asset's work, not find's.
    EXPECT_EQ(pages.table.find("app.html"), nullptr);
    // The explicit length of 5 keeps the zero byte in the key; a comparison that stopped at it
    // would wrongly match "/app".
    EXPECT_EQ(pages.table.find(std::string_view("/app\0", 5)), nullptr);
}

TEST(BrotliDecode, RoundTrips)
{
    // A fixed seed gives the same noise on each run.
    std::mt19937 random(7);
    std::string noise(40000, '\0');
    for (auto& c : noise)
        c = static_cast<char>(random());
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "line " + std::to_string(i * 7919 % 10007) + "\n";

    for (const auto& input : { std::string(), std::string("x"), noise, text }) {
        const auto compressed = compress(input);
        const auto decoded = brotli_decode(compressed);
        ASSERT_TRUE(decoded) << input.size() << ": " << decoded.error().message();
        EXPECT_EQ(as_text(*decoded), input);
    }
    // The noise does not compress, so its stream spans many input steps.
    EXPECT_GT(compress(noise).size(), 4096u * 4);
}

TEST(BrotliDecode, BrokenStreamsFail)
{
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += std::to_string(i) + ",";
    const auto good = compress(text);
    ASSERT_GT(good.size(), 8u);

    auto truncated = good;
    truncated.resize(good.size() - 3);
    auto trailing = good;
    // A whole stream followed by one more byte must be refused, not just decoded up to its end.
    trailing.push_back(0);
    const std::vector<std::uint8_t> garbage(100, 0xff);

    for (const auto& [name, bytes] :
        { std::pair { "empty", std::vector<std::uint8_t> {} }, std::pair { "truncated", truncated },
            std::pair { "trailing", trailing }, std::pair { "garbage", garbage } }) {
        EXPECT_FALSE(brotli_decode(bytes)) << name;
    }
}

TEST(BrotliDecode, OutputIsBoundedAtEightMebibytes)
{
    constexpr std::size_t LIMIT = 8 * 1024 * 1024;
    // Exactly 8388608 bytes are accepted and one more is refused. Quality 1 is a fast setting and
    // still shrinks a run of one letter well.
    EXPECT_TRUE(brotli_decode(compress(std::string(LIMIT, 'a'), 1)));
    const auto over = brotli_decode(compress(std::string(LIMIT + 1, 'a'), 1));
    ASSERT_FALSE(over);
    EXPECT_NE(over.error().message().find("8 MiB"), std::string::npos);
}

} // namespace
} // namespace ferlix::fw
