#include "framework/assets.h"

#include <algorithm>
#include <array>
#include <brotli/decode.h>
#include <memory>
#include <string>

namespace ferlix::fw {

namespace {

// The input is fed in slices this large so a page is never handed to the
// decoder whole.
constexpr std::size_t INPUT_STEP = 4096;
constexpr std::size_t OUTPUT_STEP = std::size_t { 16 } * 1024;

// Embedded pages are built here, so anything larger is a broken table, not a
// page: refusing it keeps a bad stream from growing the buffer without end.
constexpr std::size_t MAX_DECODED_SIZE = std::size_t { 8 } * 1024 * 1024;

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

std::string_view without_leading_slashes(std::string_view path)
{
    const auto first = path.find_first_not_of('/');
    return first == std::string_view::npos ? std::string_view {} : path.substr(first);
}

} // namespace

const Asset* AssetTable::find(std::string_view key) const
{
    // A handful of pages: a scan is as fast as any hash here.
    const auto it = std::ranges::find(m_assets, key, &Asset::key);
    return it == m_assets.end() ? nullptr : &*it;
}

Result<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> compressed)
{
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!state)
        return fail("brotli: cannot create a decoder");

    std::vector<std::uint8_t> out;
    std::array<std::uint8_t, OUTPUT_STEP> chunk {};
    std::size_t offset = 0;
    for (;;) {
        const std::size_t step = std::min(INPUT_STEP, compressed.size() - offset);
        std::size_t available_in = step;
        const std::uint8_t* next_in = compressed.data() + offset;
        BrotliDecoderResult result;
        do {
            std::size_t available_out = chunk.size();
            std::uint8_t* next_out = chunk.data();
            result = BrotliDecoderDecompressStream(
                state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
            const std::size_t produced = chunk.size() - available_out;
            if (out.size() + produced > MAX_DECODED_SIZE)
                return fail("brotli: decoded page is larger than 8 MiB");
            out.insert(out.end(), chunk.data(), chunk.data() + produced);
        } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
        offset += step - available_in;

        switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            // Bytes after the end of the stream mean the table holds something
            // other than what the build compressed.
            if (offset != compressed.size())
                return fail("brotli: data after the end of the stream");
            return out;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
            if (offset == compressed.size())
                return fail("brotli: stream ends early");
            break;
        case BROTLI_DECODER_RESULT_ERROR:
        default:
            return fail(std::string("brotli: ") + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
        }
    }
}

Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view path)
{
    // "ferlix://localhost/" asks for "/" and a window url of "index.html" for
    // "/index.html": with the leading slashes dropped both name the same key.
    const std::string base = "/" + std::string(without_leading_slashes(path));
    const std::array<std::string, 4> candidates { base, base + ".html", base + "/index.html", "/index.html" };
    for (const auto& key : candidates) {
        const Asset* asset = table.find(key);
        if (!asset)
            continue;
        auto body = brotli_decode(asset->brotli);
        if (!body)
            continue;
        return ServedAsset { std::move(*body), std::string(asset->mime_type) };
    }
    return fail("asset not found: " + std::string(path));
}

} // namespace ferlix::fw
