/*
 * Checks that json_string escapes only what JSON requires and answers invalid UTF-8 with an empty
 * JSON string.
 */
#include "base/json_string.h"

#include <gtest/gtest.h>

namespace ferlix {
namespace {

struct JsonCase {
    std::string_view text;
    std::string_view json;
};

TEST(JsonString, EscapesOnlyWhatRfc8259Requires)
{
    const JsonCase cases[] = {
        { "", R"("")" },
        { "plain", R"("plain")" },
        { "say \"hi\"", R"("say \"hi\"")" },
        { "C:\\dir", R"("C:\\dir")" },
        { "a\nb\r\tc\b\f", R"("a\nb\r\tc\b\f")" },
        { std::string_view("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")" },
        { "/ \x7f", "\"/ \x7f\"" },
        { "\u2028\u2029", "\"\u2028\u2029\"" },
        { "正在启动本机宿主…", "\"正在启动本机宿主…\"" },
        { "<b>&amp;</b>", R"("<b>&amp;</b>")" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(json_string(c.text), c.json) << c.text;
}

TEST(JsonString, InvalidUtf8GivesTheEmptyString)
{
    // In order: a byte that cannot start a sequence, a sequence cut short, an encoded surrogate,
    // an overlong form, and a code point above U+10FFFF. One bad byte also discards the valid "ok"
    // before it.
    for (std::string_view bad : { "\xff", "ok\xc3", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80" }) {
        EXPECT_FALSE(is_valid_utf8(bad));
        EXPECT_EQ(json_string(bad), "\"\"");
    }
}

} // namespace
} // namespace ferlix
