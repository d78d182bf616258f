/*
 * Checks how the sign-in address is recognised in the Host's output and how its token is kept out
 * of logs. A prefix is built from host and port, a line is searched for it and the token behind it
 * is cut out; redaction works on any line, without knowing the prefix.
 */
#include "host/host_output.h"

#include <gtest/gtest.h>

namespace ferlix::host {
namespace {

TEST(SignInPrefix, HostUnchangedPortDecimal)
{
    EXPECT_EQ(sign_in_prefix("127.0.0.1", 41739), "http://127.0.0.1:41739/?token=");
    EXPECT_EQ(sign_in_prefix("LocalHost", 80), "http://LocalHost:80/?token=");
    EXPECT_EQ(sign_in_prefix("::1", 0), "http://::1:0/?token=");
}

// Letters, digits, "-" and "_" belong to a token, so "tok.en" yields "tok". An empty run gives no
// URL at all.
TEST(SignInUrl, TokenIsTheLongestRunOfTokenCharacters)
{
    const std::string prefix = sign_in_prefix("127.0.0.1", 41739);
    const struct {
        std::string line;
        std::optional<std::string> url;
    } cases[] = {
        { prefix + "abc-DEF_123&next=/x", prefix + "abc-DEF_123" },
        { "ready at " + prefix + "tok.en", prefix + "tok" },
        { prefix, std::nullopt },
        { prefix + "&x", std::nullopt },
        { "http://localhost:41739/?token=abc", std::nullopt },
        { "HTTP://127.0.0.1:41739/?token=abc", std::nullopt },
        { prefix + "?" + prefix + "second", std::nullopt }, // only the first occurrence counts
        { prefix + "ab\rcd", prefix + "ab" },
        { prefix + "数据", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_sign_in_url(c.line, prefix), c.url) << c.line;
}

// The text behind the mark goes too: "&x=1 now" is lost with the token. The mark is
// case-sensitive.
TEST(Redaction, EverythingFromTheFirstTokenMarkIsBlanked)
{
    EXPECT_EQ(redact_host_line("see http://h:1/?token=secret&x=1 now"), "see http://h:1/?token=<redacted>");
    EXPECT_EQ(redact_host_line("a?token=1 b?token=2"), "a?token=<redacted>");
    EXPECT_EQ(redact_host_line("?token="), "?token=<redacted>");
    EXPECT_EQ(redact_host_line("no token here, ?Token=x"), "no token here, ?Token=x");
}

} // namespace
} // namespace ferlix::host
