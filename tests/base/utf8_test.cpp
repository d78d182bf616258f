/*
 * Pins how UTF-8 is decoded, repaired and encoded, with U+FFFD put in for each ill-formed part.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace ferlix {
namespace {

TEST(Utf8, IllFormedSubpartsBecomeOneReplacementEach)
{
    // F4 90 would start a value above U+10FFFF, so F4 is bad on its own and the three bytes after
    // it, having no lead byte, are replaced one by one.
    const std::pair<std::string_view, std::u32string_view> cases[] = {
        { "a\xc3\xa9z", U"a\u00e9z" },
        { "\xf0\x9f\x9a\xb2", U"\U0001F6B2" },
        { "\xff", U"\uFFFD" },
        { "\xc0\xaf", U"\uFFFD\uFFFD" }, // overlong: both bytes are bad
        { "\xed\xa0\x80", U"\uFFFD\uFFFD\uFFFD" }, // surrogate
        { "\xe2\x82", U"\uFFFD" }, // truncated: one maximal subpart
        { "\xf4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD" },
        { "\xe2\x82z", U"\uFFFDz" },
    };
    for (auto [bytes, want] : cases)
        EXPECT_EQ(utf8_decode_lossy(bytes), want);
    EXPECT_EQ(utf8_sanitize("ok\xe2\x82"), "ok\xef\xbf\xbd");
    EXPECT_EQ(utf8_encode(U"\u00e9\U0001F6B2"), "\xc3\xa9\xf0\x9f\x9a\xb2");
}

} // namespace
} // namespace ferlix
