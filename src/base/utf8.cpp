/*
 * Converts between UTF-8 bytes and code points without ever reporting an error: ill-formed bytes
 * on the way in and non-scalar values on the way out both become U+FFFD. Encoding passes each code
 * point through utf8_append, so that range check sits in one place. Sanitizing is a decode
 * followed by an encode, which keeps valid text unchanged and makes the result well formed
 * whatever the input.
 */
#include "base/utf8.h"

#include <cstdint>

namespace ferlix {

std::u32string utf8_decode_lossy(std::string_view bytes)
{
    std::u32string out;
    out.reserve(bytes.size());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const auto b0 = static_cast<uint8_t>(bytes[i]);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        size_t need = 0;
        char32_t cp = 0;
        // Bounds of the second byte exclude overlongs and surrogates up front, so a
        // bad sequence is replaced by one U+FFFD per maximal subpart.
        uint8_t lower = 0x80;
        uint8_t upper = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            need = 1, cp = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2, cp = b0 & 0x0F;
            if (b0 == 0xE0)
                lower = 0xA0;
            if (b0 == 0xED)
                upper = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3, cp = b0 & 0x07;
            if (b0 == 0xF0)
                lower = 0x90;
            if (b0 == 0xF4)
                upper = 0x8F;
        } else {
            // 80 to BF cannot start a sequence, C0 and C1 could start only overlong forms, and F5
            // to FF start nothing up to U+10FFFF. Such a byte is replaced alone.
            out.push_back(U'\uFFFD');
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool ok = true;
        for (size_t k = 0; k < need; ++k, ++j) {
            if (j >= n) {
                ok = false;
                break;
            }
            const auto b = static_cast<uint8_t>(bytes[j]);
            if (b < lower || b > upper) {
                ok = false;
                break;
            }
            // The narrowed bounds hold for the second byte only. Without this reset F0 90 80 80
            // (U+10000) would fail at its third byte, since 80 is below 90.
            lower = 0x80;
            upper = 0xBF;
            cp = (cp << 6) | (b & 0x3F);
        }
        if (!ok) {
            out.push_back(U'\uFFFD');
            // j is at the byte that broke the sequence, which is then read again as a possible
            // start: E2 82 41 gives U+FFFD and then "A".
            i = j;
            continue;
        }
        out.push_back(cp);
        i = j;
    }
    return out;
}

void utf8_append(std::string& out, char32_t cp)
{
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string utf8_encode(std::u32string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text)
        utf8_append(out, cp);
    return out;
}

std::string utf8_sanitize(std::string_view bytes)
{
    return utf8_encode(utf8_decode_lossy(bytes));
}

} // namespace ferlix
