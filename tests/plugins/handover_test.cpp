/*
 * Checks the byte format of a hand-over in both directions. Encoded messages go through a
 * HandoverReader whole and one byte at a time and must come back equal. Hand-built messages then
 * show which inputs the reader refuses. The layout they spell out is the tag FXH1, a payload
 * length, then fields that each carry their own length.
 */
#include "plugins/single_instance/handover.h"

#include <gtest/gtest.h>

namespace ferlix::plugins {
namespace {

using State = HandoverReader::State;
using namespace std::string_literals;

// Lowest byte first, so u32(5) gives the bytes 05 00 00 00.
std::string u32(std::uint32_t value)
{
    std::string out;
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xff));
    return out;
}

TEST(Handover, RoundTripsBytesAsTheyCame)
{
    const std::vector<Handover> cases {
        { .cwd = "", .args = {} },
        { .cwd = "/home/u", .args = { "/usr/bin/ferlix-desktop", "--hidden" } },
        { .cwd = "/tmp/\xff", .args = { "", "\xfe\xff\x00zero"s, "line\nbreak", std::string(100000, 'x') } },
    };
    for (const auto& handover : cases) {
        auto encoded = encode_handover(handover);
        ASSERT_TRUE(encoded);
        HandoverReader whole;
        ASSERT_EQ(whole.feed(*encoded), State::Complete);
        EXPECT_EQ(whole.take(), handover);

        // However the bytes are split up on the way.
        HandoverReader bytewise;
        // Stops one byte short, since only the last byte may turn NeedMore into Complete.
        for (std::size_t i = 0; i + 1 < encoded->size(); ++i)
            ASSERT_EQ(bytewise.feed(encoded->substr(i, 1)), State::NeedMore) << "at byte " << i;
        ASSERT_EQ(bytewise.feed(encoded->substr(encoded->size() - 1)), State::Complete);
        EXPECT_EQ(bytewise.take(), handover);
    }
}

TEST(Handover, MalformedInputIsInvalid)
{
    // The smallest valid payload: four bytes that give the working directory a length of zero, and
    // no arguments.
    const std::string cwd_only = u32(4) + u32(0);
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Each case breaks one rule. In the cut header, a payload of 6 holds the 4-byte length of an
    // empty directory and then 2 bytes, too few for another length.
    const std::vector<Case> cases {
        { "wrong magic", "FXH2" + cwd_only },
        { "payload too short for a field", "FXH1" + u32(3) + "abc" },
        { "payload over the cap", "FXH1" + u32(MAX_HANDOVER_PAYLOAD + 1) },
        { "field longer than the payload", "FXH1" + u32(8) + u32(5) + "abcd" },
        { "field header cut by the payload end", "FXH1" + u32(6) + u32(0) + "ab" },
        { "bytes after the hand-over", "FXH1" + cwd_only + "x" },
    };
    for (const auto& c : cases) {
        HandoverReader reader;
        EXPECT_EQ(reader.feed(c.bytes), State::Invalid) << c.name;
        // Invalid is final: later bytes do not revive the reader.
        EXPECT_EQ(reader.feed("more"), State::Invalid) << c.name;
    }
}

TEST(Handover, CompleteReaderRefusesMoreBytes)
{
    HandoverReader reader;
    ASSERT_EQ(reader.feed("FXH1" + u32(4) + u32(0)), State::Complete);
    EXPECT_EQ(reader.feed("x"), State::Invalid);
}

TEST(Handover, TooLargeToEncodeIsAnError)
{
    // The argument alone fills the cap, so the directory and the length fields push the payload
    // over it.
    const Handover huge { .cwd = "/", .args = { std::string(MAX_HANDOVER_PAYLOAD, 'x') } };
    EXPECT_FALSE(encode_handover(huge));
}

} // namespace
} // namespace ferlix::plugins
