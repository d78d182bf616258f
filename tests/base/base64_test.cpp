/*
 * Pins down the base64 functions: the vectors must survive both directions, and malformed input
 * must fail with an exact text.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace ferlix {
namespace {

std::string text_of(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

TEST(Base64, RoundTripsRfc4648Vectors)
{
    // The last row contains a NUL byte and so needs its explicit length.
    const std::pair<std::string_view, std::string_view> vectors[] = {
        { "", "" },
        { "f", "Zg==" },
        { "fo", "Zm8=" },
        { "foo", "Zm9v" },
        { "foob", "Zm9vYg==" },
        { "fooba", "Zm9vYmE=" },
        { "foobar", "Zm9vYmFy" },
        { std::string_view("\xff\xfe\x00\x3f", 4), "//4APw==" },
    };
    for (auto [plain, encoded] : vectors) {
        EXPECT_EQ(base64_encode(plain), encoded);
        auto decoded = base64_decode(encoded);
        ASSERT_TRUE(decoded.has_value()) << encoded << ": " << decoded.error().message();
        EXPECT_EQ(text_of(*decoded), plain);
    }
}

TEST(Base64, ErrorsNameSymbolOffsetLengthOrPadding)
{
    // Symbols are given as decimal byte values and offsets count from zero. In "Zh==" the "h"
    // stands for 33, binary 100001; only its top two bits belong to the decoded byte, so the four
    // low bits must be zero and are not. "Zg==" passes because "g" is 32.
    const std::pair<std::string_view, std::string_view> cases[] = {
        { "Zm9v!mFy", "Invalid symbol 33, offset 4." },
        { "Zm9v YmFy", "Invalid symbol 32, offset 4." },
        { "Zm9vYmFy\n", "Invalid symbol 10, offset 8." },
        { "Zm-v", "Invalid symbol 45, offset 2." }, // URL-safe alphabet is not accepted
        { "Zg==Zg==", "Invalid symbol 61, offset 2." }, // padding in the middle
        { "Zm9vY", "Invalid input length." },
        { "Z===", "Invalid input length." },
        { "Zg", "Invalid padding" }, // padding is required
        { "Zm8", "Invalid padding" },
        { "Zg=", "Invalid padding" },
        { "Zm8==", "Invalid padding" },
        { "Zm9v====", "Invalid padding" },
        { "Zh==", "Invalid last symbol 104, offset 1." }, // non-zero trailing bits
        { "Zm9=", "Invalid last symbol 57, offset 2." },
    };
    for (auto [input, message] : cases) {
        auto decoded = base64_decode(input);
        ASSERT_FALSE(decoded.has_value()) << input;
        EXPECT_EQ(decoded.error().message(), message) << input;
    }
}

TEST(Base64, HighBytesAreReportedAsUnsignedValues)
{
    // The byte 0xC3 is 195 unsigned; read as a signed char it would be reported as -61.
    auto decoded = base64_decode("Zm9v\xc3\xa9");
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().message(), "Invalid symbol 195, offset 4.");
}

} // namespace
} // namespace ferlix
