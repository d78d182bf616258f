/*
 * Converts between bytes and padded base64 text with one alphabet string and a reverse table built
 * from it at compile time. Decoding checks the whole text before it produces a byte: symbols
 * first, then length, padding and the spare bits of the last symbol. The second decoding loop can
 * therefore use table values without testing for -1 again. Encoding works in groups of three bytes
 * and pads a remainder of one or two.
 */
#include "base/base64.h"

#include <array>

namespace ferlix {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> make_table()
{
    std::array<int8_t, 256> table {};
    // Zero is the value of "A", so bytes outside the alphabet need a negative mark.
    table.fill(-1);
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(ALPHABET[i])] = static_cast<int8_t>(i);
    return table;
}
constexpr auto TABLE = make_table();

std::unexpected<Error> symbol_error(const char* what, unsigned char byte, size_t offset)
{
    return fail(std::string(what) + std::to_string(byte) + ", offset " + std::to_string(offset) + ".");
}

} // namespace

Result<std::vector<uint8_t>> base64_decode(std::string_view text)
{
    // Padding is the run of "=" at the very end; an "=" anywhere before a data
    // symbol is an invalid symbol like any other byte outside the alphabet.
    size_t data_length = text.size();
    while (data_length > 0 && text[data_length - 1] == '=')
        --data_length;
    const size_t padding = text.size() - data_length;
    for (size_t i = 0; i < data_length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (TABLE[byte] < 0)
            return symbol_error("Invalid symbol ", byte, i);
    }
    // Four symbols carry three bytes. A tail of two symbols holds one byte and a tail of three
    // holds two, but a single symbol has just 6 bits and cannot fill a byte.
    const size_t tail = data_length % 4;
    if (tail == 1)
        return fail("Invalid input length.");
    const size_t expected_padding = tail == 0 ? 0 : 4 - tail;
    if (padding != expected_padding)
        return fail("Invalid padding");
    if (tail != 0) {
        // The bits of the last symbol that fall past the final byte must be zero.
        const size_t last = data_length - 1;
        const auto byte = static_cast<unsigned char>(text[last]);
        // Two symbols give 12 bits for 8, leaving 4 spare; three give 18 for 16, leaving 2. "QQ=="
        // passes because Q is 16, while "QR==" fails because R is 17.
        const int unused_mask = tail == 2 ? 0x0F : 0x03;
        if ((TABLE[byte] & unused_mask) != 0)
            return symbol_error("Invalid last symbol ", byte, last);
    }

    std::vector<uint8_t> out;
    out.reserve(data_length / 4 * 3 + 2);
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < data_length; ++i) {
        // Bits already written are not cleared; they shift out of the unsigned value, and the mask
        // below selects the eight that count.
        acc = (acc << 6) | static_cast<uint32_t>(TABLE[static_cast<unsigned char>(text[i])]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

std::string base64_encode(std::span<const uint8_t> bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out.push_back(ALPHABET[(v >> 18) & 63]);
        out.push_back(ALPHABET[(v >> 12) & 63]);
        out.push_back(ALPHABET[(v >> 6) & 63]);
        out.push_back(ALPHABET[v & 63]);
    }
    const size_t rest = bytes.size() - i;
    if (rest == 1) {
        const uint32_t v = uint32_t(bytes[i]) << 16;
        out.push_back(ALPHABET[(v >> 18) & 63]);
        out.push_back(ALPHABET[(v >> 12) & 63]);
        out += "==";
    } else if (rest == 2) {
        const uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8);
        out.push_back(ALPHABET[(v >> 18) & 63]);
        out.push_back(ALPHABET[(v >> 12) & 63]);
        out.push_back(ALPHABET[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

std::string base64_encode(std::string_view bytes)
{
    return base64_encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

} // namespace ferlix
