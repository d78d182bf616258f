/*
 * Checks the text rule for the pid record without files or processes: two decimal numbers
 * separated by white space, the first a process id and the second a port. Bad input gives an empty
 * optional, not a partial record.
 */
#include "host/pid_file.h"

#include <gtest/gtest.h>

namespace ferlix::host {
namespace {

TEST(HostPidRecord, ReadingRule)
{
    // One leading plus, leading zeros and extra words are accepted. The limits are exact:
    // 4294967295 and 65535 pass, while 4294967296 and 65536 fail. Some literals are split because
    // a hex escape takes in all hex digits that follow, so "\xA0" directly before "34" would be
    // read as one escape.
    const struct {
        const char* text;
        std::optional<HostPidRecord> record;
    } cases[] = {
        { "1234 41739\n", HostPidRecord { 1234, 41739 } },
        { "  \t1234\r\n41739  ", HostPidRecord { 1234, 41739 } },
        { "+1234 +80", HostPidRecord { 1234, 80 } },
        { "1234 41739 extra words here", HostPidRecord { 1234, 41739 } },
        { "4294967295 65535", HostPidRecord { 4294967295u, 65535 } },
        { "0 0", HostPidRecord { 0, 0 } },
        { "007 080", HostPidRecord { 7, 80 } },
        // Unicode white space separates words: NBSP, ideographic space, NEL.
        { "12\xC2\xA0"
          "34",
            HostPidRecord { 12, 34 } },
        { "\xE3\x80\x80"
          "12\xE3\x80\x80"
          "34\xC2\x85",
            HostPidRecord { 12, 34 } },
        { "", std::nullopt },
        { "   \n", std::nullopt },
        { "1234", std::nullopt },
        { "-1234 41739", std::nullopt },
        { "1234 -80", std::nullopt },
        { "++1234 41739", std::nullopt },
        { "+ 1234 41739", std::nullopt },
        { "4294967296 41739", std::nullopt },
        { "99999999999999999999999 1", std::nullopt },
        { "1234 65536", std::nullopt },
        { "12a4 41739", std::nullopt },
        { "0x10 41739", std::nullopt },
        { "1234,41739", std::nullopt },
        { "１２３ 41739", std::nullopt }, // full-width digits are not decimal digits here
        { "garbage", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_host_pid_record(c.text), c.record) << '"' << c.text << '"';
}

} // namespace
} // namespace ferlix::host
