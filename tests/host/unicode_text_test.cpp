/*
 * Pins how raw text is cleaned up: bad UTF-8 becomes U+FFFD, and trimming and splitting follow
 * Unicode white space, not just ASCII blanks.
 */
#include "host/unicode_text.h"

#include <gtest/gtest.h>

namespace ferlix::host {
namespace {

TEST(UnicodeText, LossyDecodeReplacesEachInvalidSequence)
{
    EXPECT_EQ(decode_utf8_lossy("plain 数据"), "plain 数据");
    // Split because `b` is a hex digit and would be read into the `\xff` escape.
    EXPECT_EQ(decode_utf8_lossy("a\xff"
                                "b"),
        "a\xEF\xBF\xBD"
        "b");
    // Two bytes of an unfinished three-byte character give one U+FFFD, not two.
    EXPECT_EQ(decode_utf8_lossy("\xE6\x95"), "\xEF\xBF\xBD");
    EXPECT_EQ(decode_utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD"); // overlong
    EXPECT_EQ(decode_utf8_lossy("\xED\xA0\x80x"), "\xEF\xBF\xBDx"); // surrogate
}

TEST(UnicodeText, TrimAndWords)
{
    EXPECT_EQ(trim_unicode_white_space("\xE3\x80\x80 node bin.js web\r\n\xC2\xA0"), "node bin.js web");
    EXPECT_EQ(trim_unicode_white_space(" \t\n"), "");
    EXPECT_EQ(split_unicode_words("a\xE2\x80\xA8"
                                  "b c"),
        (std::vector<std::string_view> { "a", "b", "c" }));
    EXPECT_TRUE(is_unicode_white_space(0x205F));
    EXPECT_FALSE(is_unicode_white_space(0x200B)); // zero width space is not White_Space
}

} // namespace
} // namespace ferlix::host
