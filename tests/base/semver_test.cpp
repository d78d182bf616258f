/*
 * Checks SemVer parsing, printing and ordering. The comparison operators take build metadata into
 * account, while compare_precedence ignores it, and the ordering test covers both.
 */
#include "base/semver.h"

#include <gtest/gtest.h>

namespace ferlix {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// SemVer and not in the unnamed one below.
void PrintTo(const SemVer& v, std::ostream* os)
{
    *os << v.to_string();
}

namespace {

TEST(SemVer, ParsesAndPrintsCanonically)
{
    // Leading zeros are legal in "0A", which is not a number, and in build metadata. The last row
    // has more digits than a 64-bit integer can hold and must still print unchanged.
    const std::pair<std::string_view, std::string_view> cases[] = {
        { "0.3.0", "0.3.0" },
        { "1.4.0-beta.11+exp.sha.5114f85", "1.4.0-beta.11+exp.sha.5114f85" },
        { "1.0.0-0A.is.legal", "1.0.0-0A.is.legal" },
        { "1.0.0+001", "1.0.0+001" },
        { "99999999999999999999999.0.0", "99999999999999999999999.0.0" },
    };
    for (auto [text, canonical] : cases) {
        auto v = SemVer::parse(text);
        ASSERT_TRUE(v.has_value()) << text << ": " << v.error().message();
        EXPECT_EQ(v->to_string(), canonical);
    }
}

TEST(SemVer, RejectsWhatTheGrammarDoesNotAllow)
{
    for (std::string_view bad : { "", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3-01",
             "1.2.3-a..b", "1.2.3+", "1.2.3+a..b", "1.2.3-a_b", "1.2.3 ", " 1.2.3", "v1.2.3", "1.2.3-beta+", "+1.2.3",
             "-1.2.3", "1.2.-3", "1.2.3\n", "1.2.3-\xc3\xa9" }) {
        EXPECT_FALSE(SemVer::parse(bad).has_value()) << '"' << bad << '"';
    }
}

TEST(SemVer, StripsAnyNumberOfLeadingVOnlyWhenAsked)
{
    // Only a small "v" is stripped, and a full version has to follow.
    auto v = SemVer::parse("vvv1.4.0", SemVer::LeadingV::Strip);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->to_string(), "1.4.0");
    EXPECT_FALSE(SemVer::parse("V1.4.0", SemVer::LeadingV::Strip).has_value());
    EXPECT_FALSE(SemVer::parse("vvv", SemVer::LeadingV::Strip).has_value());
    EXPECT_FALSE(SemVer::parse("v1.4.0").has_value());
}

// Dereferences without a check, so it may only be given text that parses.
SemVer v(std::string_view text)
{
    return *SemVer::parse(text);
}

TEST(SemVer, OrdersByPrecedenceThenBuildMetadata)
{
    // Each entry ranks strictly above the one before it.
    const std::string_view ascending[] = {
        "0.3.0-alpha",
        "0.3.0-alpha.1",
        "0.3.0-alpha.beta",
        "0.3.0-beta",
        "0.3.0-beta.2",
        "0.3.0-beta.11",
        "0.3.0-rc.1",
        "0.3.0",
        "0.3.0+1",
        "0.3.0+2",
        "0.3.0+010", // equal in value to 10: the text breaks the tie
        "0.3.0+10",
        "0.3.0+a",
        "0.3.0+a.1",
        "0.3.1",
        "0.10.0",
        "1.0.0",
        "9999999999999999999999.0.0",
        "10000000000000000000000.0.0",
    };
    // Compares neighbours in both directions. Numeric parts rank by value: "beta.2" comes before
    // "beta.11", which a text comparison would reverse. The last two entries do not fit in 64
    // bits, and the longer number must win although its first digit is smaller.
    for (size_t i = 1; i < std::size(ascending); ++i) {
        const SemVer lower = v(ascending[i - 1]);
        const SemVer higher = v(ascending[i]);
        EXPECT_LT(lower, higher) << ascending[i - 1] << " < " << ascending[i];
        EXPECT_GT(higher, lower);
        EXPECT_NE(lower, higher);
    }
    EXPECT_EQ(v("1.0.0+build"), v("1.0.0+build"));
    // These two are unequal under the operators, yet equal in precedence.
    EXPECT_EQ(v("1.0.0+a").compare_precedence(v("1.0.0+b")), std::strong_ordering::equal);
    EXPECT_EQ(v("1.0.0-rc.1+a").compare_precedence(v("1.0.0-rc.1")), std::strong_ordering::equal);
}

} // namespace
} // namespace ferlix
