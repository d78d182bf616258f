/*
 * Checks parse_rfc3339 against a file of conformance cases, then its fields and instants, then the
 * exact reason given for bad input. The conformance test skips itself when its data cannot be
 * loaded.
 */
#include "wpt_json.h"

#include "base/rfc3339.h"

#include <gtest/gtest.h>

namespace ferlix {
namespace {

TEST(Rfc3339, ConformanceDateTime)
{
    std::string why;
    auto data = test::load_testdata_json("rfc3339/date-time.json", why);
    if (!data)
        GTEST_SKIP() << why;
    int run = 0;
    for (const auto& group : *data) {
        for (const auto& c : group["tests"]) {
            // Non-string values belong to the schema's type rules, not to the format.
            if (!c["data"].is_string())
                continue;
            ++run;
            const std::string text = c["data"];
            auto parsed = parse_rfc3339(text);
            EXPECT_EQ(parsed.has_value(), c["valid"].get<bool>())
                << c["description"].get<std::string>() << ": \"" << text << "\""
                << (parsed ? "" : " (" + parsed.error().message() + ")");
        }
    }
    // Without this the test would pass on a data file that yields no string cases.
    EXPECT_GT(run, 0);
}

TEST(Rfc3339, FieldsOffsetAndInstant)
{
    // The fields keep the local time as written, while time() gives the instant: 15:59:50 at eight
    // hours behind UTC is 23:59:50 UTC, the second text below.
    auto t = parse_rfc3339("1990-12-31T15:59:50.123-08:00");
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->year, 1990);
    EXPECT_EQ(t->month, 12);
    EXPECT_EQ(t->day, 31);
    EXPECT_EQ(t->hour, 15);
    EXPECT_EQ(t->minute, 59);
    EXPECT_EQ(t->second, 50);
    EXPECT_EQ(t->nanosecond, 123000000u);
    // Eight hours of 60 minutes, negative because the zone lies west of UTC.
    EXPECT_EQ(t->offset_minutes, -480);
    auto utc = parse_rfc3339("1990-12-31T23:59:50.123Z");
    ASSERT_TRUE(utc.has_value());
    EXPECT_EQ(t->time(), utc->time());
    using namespace std::chrono;
    EXPECT_EQ(parse_rfc3339("1970-01-01T00:00:01+00:00")->time().time_since_epoch(), seconds(1));
    // Digits beyond the ninth are cut off, not rounded, so the value cannot spill over into the
    // next second.
    EXPECT_EQ(parse_rfc3339("2024-02-29T00:00:00.999999999999Z")->nanosecond, 999999999u);
    // The whole range of four-digit years fits.
    EXPECT_EQ(
        parse_rfc3339("9999-12-31T23:59:59.999999Z")->time().time_since_epoch(), microseconds(253402300799999999));
    // A positive offset moves the instant back: the start of year 0 lies 62167219200 seconds
    // before the epoch, and 23:59 takes off another 1439 minutes. The instant thus falls before
    // year 0 in UTC and must still be representable.
    EXPECT_EQ(parse_rfc3339("0000-01-01T00:00:00+23:59")->time().time_since_epoch(),
        -seconds(62167219200) - minutes(23 * 60 + 59));
}

TEST(Rfc3339, ReasonsSayWhatIsWrong)
{
    // The day is checked against the year: 29 February fails for 2023, though the test above
    // accepts it for 2024.
    const std::pair<std::string_view, std::string_view> cases[] = {
        { "2023-02-29T00:00:00Z", "invalid day of the month" },
        { "2024-13-01T00:00:00Z", "invalid month" },
        { "2024-01-01 00:00:00Z", "invalid separator: \"T\" expected between date and time" },
        { "2024-01-01T00:00:00", "missing offset: \"Z\" or \"+hh:mm\" expected" },
        { "2024-01-01T00:00:00.Z", "invalid fraction of a second: digits expected after \".\"" },
        { "2024-01-01T00:00:00Zjunk", "unexpected characters after the date-time" },
        { "2024-01-01T12:00:60Z", "invalid leap second: only 23:59:60 UTC exists" },
        { "", "invalid year: four digits expected" },
    };
    for (auto [text, reason] : cases) {
        auto t = parse_rfc3339(text);
        ASSERT_FALSE(t.has_value()) << text;
        EXPECT_EQ(t.error().message(), reason) << text;
    }
}

} // namespace
} // namespace ferlix
