/*
 * Decodes UTF-8 by hand, one sequence at a time, for the replacing, splitting and trimming
 * helpers. decode_one does the validation, and both loops step through the text by the length it
 * returns; on 0 each has its own way to recover. decode_utf8_lossy builds a new string, while the
 * splitting and trimming functions return views into the caller's text, which must outlive them.
 */
#include "host/unicode_text.h"

#include <cstdint>

namespace ferlix::host {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Length of the valid sequence at `i` and its code point, or 0 when invalid.
std::size_t decode_one(std::string_view text, std::size_t i, char32_t& out)
{
    // The unsigned cast matters: where char is signed, a byte such as 0xE2 would be negative and
    // pass the ASCII test below.
    const auto c = static_cast<std::uint8_t>(text[i]);
    if (c < 0x80) {
        out = c;
        return 1;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    // The smallest code point that needs this length: C0 80 decodes to 0, below 0x80, and is
    // refused as overlong.
    char32_t min = 0;
    if ((c & 0xE0) == 0xC0)
        len = 2, cp = c & 0x1F, min = 0x80;
    else if ((c & 0xF0) == 0xE0)
        len = 3, cp = c & 0x0F, min = 0x800;
    else if ((c & 0xF8) == 0xF0)
        len = 4, cp = c & 0x07, min = 0x10000;
    else
        return 0;
    if (i + len > text.size())
        return 0;
    // Each continuation byte adds six bits: E2 82 AC starts with 2, becomes 0x82, then 0x20AC.
    for (std::size_t k = 1; k < len; ++k) {
        const auto cc = static_cast<std::uint8_t>(text[i + k]);
        if ((cc & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    out = cp;
    return len;
}

} // namespace

std::string decode_utf8_lossy(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp;
        if (const std::size_t len = decode_one(bytes, i, cp)) {
            out.append(bytes.substr(i, len));
            i += len;
            continue;
        }
        // One replacement per maximal invalid prefix: skip the lead byte and
        // the continuation bytes that follow it.
        out.append(REPLACEMENT);
        ++i;
        while (i < bytes.size() && (static_cast<std::uint8_t>(bytes[i]) & 0xC0) == 0x80)
            ++i;
    }
    return out;
}

bool is_unicode_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::vector<std::string_view> split_unicode_words(std::string_view text)
{
    std::vector<std::string_view> words;
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < text.size();) {
        // An invalid byte leaves this value untouched; it is not white space, so the byte joins
        // the current word and the loop advances by one.
        char32_t cp = 0xFFFD;
        std::size_t len = decode_one(text, i, cp);
        if (len == 0)
            len = 1;
        if (is_unicode_white_space(cp)) {
            if (start != std::string_view::npos)
                words.push_back(text.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += len;
    }
    if (start != std::string_view::npos)
        words.push_back(text.substr(start));
    return words;
}

std::string_view trim_unicode_white_space(std::string_view text)
{
    const auto words = split_unicode_words(text);
    if (words.empty())
        return {};
    // Spans from the first word to the last, keeping the white space between them: " a  b " gives
    // "a  b".
    const char* begin = words.front().data();
    const char* end = words.back().data() + words.back().size();
    return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

} // namespace ferlix::host
