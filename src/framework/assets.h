#pragma once
// The embedded application pages. Each asset is stored Brotli-compressed and
// decompressed afresh for every request.

#include "base/error.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ferlix::fw {

struct Asset {
    std::string_view key; // "/index.html"
    std::string_view mime_type;
    std::span<const std::uint8_t> brotli;
};

class AssetTable {
public:
    AssetTable() = default;
    explicit AssetTable(std::span<const Asset> assets)
        : m_assets(assets)
    {
    }

    // The asset whose key equals `key` byte for byte, or null.
    const Asset* find(std::string_view key) const;

    std::span<const Asset> assets() const { return m_assets; }

private:
    std::span<const Asset> m_assets;
};

struct ServedAsset {
    std::vector<std::uint8_t> body;
    std::string mime_type;
};

// Serves a path of the application's protocol: "/" + path, then with ".html",
// then with "/index.html", then "/index.html"; an asset that fails to
// decompress counts as missing.
Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view path);

// Brotli decode in steps of at most 4096 input bytes into a new buffer.
Result<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> compressed);

} // namespace ferlix::fw
