/*
 * Checks the Url parser in two ways: against the web platform's shared JSON tables, and against
 * short hand-written lists of inputs. The table tests load their data through load_testdata_json
 * and skip themselves with its reason when it gives none. A table case is parsed, the getters are
 * compared with the expected parts, and a mismatch is reported together with its input, so that a
 * failure can be traced to its case. The hand-written tests pin exact results, error texts and the
 * behaviour on very long or ill-formed input.
 */
#include "wpt_json.h"

#include "base/url.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <map>

namespace ferlix {
namespace {

using nlohmann::json;

// Compares only the parts that the case lists, so a case without "origin" says nothing about the
// origin. The result is empty when all listed parts agree; otherwise each mismatch is appended,
// for example: port="80" (want ""). contains() must come first, as operator[] on a const json
// needs an existing key.
std::string check_against(const json& c, const Url& url)
{
    std::string diff;
    auto expect = [&](const char* key, const std::string& actual) {
        if (c.contains(key) && c[key].get<std::string>() != actual)
            diff += std::string(" ") + key + "=\"" + actual + "\" (want \"" + c[key].get<std::string>() + "\")";
    };
    expect("href", url.href());
    expect("protocol", url.protocol());
    expect("username", url.username());
    expect("password", url.password());
    expect("host", url.host());
    expect("hostname", url.hostname());
    expect("port", url.port());
    expect("pathname", url.pathname());
    expect("search", url.search());
    expect("hash", url.hash());
    expect("origin", url.origin());
    return diff;
}

TEST(UrlConformance, UrlTestData)
{
    std::string why;
    auto data = test::load_testdata_json("wpt-url/urltestdata.json", why);
    if (!data)
        GTEST_SKIP() << why;
    int run = 0;
    std::vector<std::string> failures;
    for (const auto& c : *data) {
        if (!c.is_object())
            continue;
        ++run;
        const std::string input = c["input"];
        std::optional<Url> base;
        if (c.contains("base") && !c["base"].is_null()) {
            auto parsed_base = Url::parse(c["base"].get<std::string>());
            if (!parsed_base) {
                // A bad base is recorded as the failure and the case ends here; going on would
                // parse the input without its base and report a misleading result.
                failures.push_back(input + ": base does not parse: " + parsed_base.error().message());
                continue;
            }
            base = std::move(*parsed_base);
        }
        auto url = Url::parse(input, base ? &*base : nullptr);
        // Cases without a "failure" key are expected to parse. When failure is wanted and parse
        // refuses, no branch below applies and problem stays empty, which counts as a pass.
        const bool want_failure = c.value("failure", false);
        std::string problem;
        if (want_failure && url)
            problem = "parsed as " + url->href() + " but must fail";
        else if (!want_failure && !url)
            problem = "failed: " + url.error().message();
        else if (url)
            problem = check_against(c, *url);
        if (!problem.empty())
            failures.push_back(
                "input \"" + input + "\"" + (base ? " base \"" + base->href() + "\"" : "") + ": " + problem);
    }
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    std::printf("urltestdata: %d cases run\n", run);
}

// toascii.json inputs whose expected output follows the UTS 46 mapping table of
// Unicode 15.1 or later; Debian's ICU 72 implements Unicode 15.0, where these
// characters are disallowed or mapped differently.
const std::map<std::string, std::string_view> TOASCII_ICU_EXCEPTIONS = {
    { "look\u180Eout.net", "U+180E is ignored from Unicode 15.1 on, disallowed in ICU 72" },
    { "look\u206Bout.net", "U+206B is ignored from Unicode 15.1 on, disallowed in ICU 72" },
    { "\u04C0.com", "U+04C0 is valid from Unicode 15.1 on, disallowed in ICU 72" },
    { "\u2183.com", "U+2183 is valid from Unicode 15.1 on, disallowed in ICU 72" },
    { "\U0002F868.com", "U+2F868 maps to U+36FC from Unicode 15.1 on, disallowed in ICU 72" },
    { "\u1E9E.com", "U+1E9E maps to U+00DF from Unicode 15.1 on, to \"ss\" in ICU 72" },
    { "\u1E9E.foo.com", "U+1E9E maps to U+00DF from Unicode 15.1 on, to \"ss\" in ICU 72" },
};

TEST(UrlConformance, ToAscii)
{
    std::string why;
    auto data = test::load_testdata_json("wpt-url/toascii.json", why);
    if (!data)
        GTEST_SKIP() << why;
    int run = 0;
    int known = 0;
    for (const auto& c : *data) {
        if (!c.is_object())
            continue;
        ++run;
        const std::string input = c["input"];
        // The input stands where the host goes, and the fixed "/x" shows whether it stayed there:
        // an input that ended the host early would change the pathname and fail below.
        auto url = Url::parse("https://" + input + "/x");
        std::string problem;
        if (c["output"].is_null() && url)
            problem = "gave " + url->hostname() + " but must fail";
        else if (!c["output"].is_null() && !url)
            problem = "failed: " + url.error().message();
        else if (url && (url->hostname() != c["output"].get<std::string>() || url->pathname() != "/x"))
            problem = "gave " + url->href();
        // A case that passes leaves before the exception list is looked at, so a listed input may
        // also succeed, as it can with a newer ICU.
        if (problem.empty())
            continue;
        if (auto it = TOASCII_ICU_EXCEPTIONS.find(input); it != TOASCII_ICU_EXCEPTIONS.end()) {
            ++known;
            std::printf("toascii: known exception \"%s\" (%s): %s\n", input.c_str(), problem.c_str(),
                std::string(it->second).c_str());
            continue;
        }
        ADD_FAILURE() << "input \"" << input << "\" " << problem;
    }
    std::printf("toascii: %d cases run, %d known ICU exceptions\n", run, known);
}

TEST(UrlConformance, PercentEncoding)
{
    std::string why;
    auto data = test::load_testdata_json("wpt-url/percent-encoding.json", why);
    if (!data)
        GTEST_SKIP() << why;
    int run = 0;
    for (const auto& c : *data) {
        // Only the UTF-8 column applies: URLs here are always UTF-8.
        if (!c.is_object() || !c["output"].contains("utf-8"))
            continue;
        ++run;
        const std::string input = c["input"];
        const std::string want = c["output"]["utf-8"];
        auto url = Url::parse("https://doesnotmatter.invalid/?" + input + "#" + input);
        ASSERT_TRUE(url.has_value()) << input;
        EXPECT_EQ(url->search(), "?" + want) << input;
        EXPECT_EQ(url->hash(), "#" + want) << input;
    }
    std::printf("percent-encoding: %d cases run\n", run);
}

struct UrlCase {
    std::string_view input;
    std::string_view href; // empty: must fail
};

TEST(Url, CasesTheShellRelies)
{
    // In "0x7f.1" the first part gives the byte 127 and the last part, 1, fills the remaining
    // three: 127.0.0.1. 4294967296 is 2^32, one above the largest address, and 65536 is one above
    // the largest port. In the upper-case URL the host is lowered, 443 is dropped as the default
    // port of https, and "b/.." cancels out.
    const UrlCase cases[] = {
        // Sign-in and Host pages on the loopback address.
        { "http://127.0.0.1:41739/?token=abc", "http://127.0.0.1:41739/?token=abc" },
        { "http://localhost:41739/ferlix/today", "http://localhost:41739/ferlix/today" },
        { "http://[::1]:41739/", "http://[::1]:41739/" },
        // An IPv6 host written without brackets is no absolute URL.
        { "http://::1:41739/", "" },
        { "http://fe80::1/ferlix/chat", "" },
        // The update endpoint: braces in the path are percent-encoded.
        { "https://updates.example.com/{{target}}/{{current_version}}?c=stable",
            "https://updates.example.com/%7B%7Btarget%7D%7D/%7B%7Bcurrent_version%7D%7D?c=stable" },
        { "HTTPS://Updates.Example.COM:443/a/./b/../c", "https://updates.example.com/a/c" },
        { "http://0x7f.1:8080", "http://127.0.0.1:8080/" },
        { "http://4294967296/", "" },
        { "http://example.com:65536/", "" },
        { "ferlix/chat", "" },
        { "", "" },
    };
    for (const auto& c : cases) {
        auto url = Url::parse(c.input);
        if (c.href.empty()) {
            EXPECT_FALSE(url.has_value()) << c.input << " gave " << (url ? url->href() : "");
        } else {
            ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error().message();
            EXPECT_EQ(url->href(), c.href);
        }
    }
}

TEST(Url, ErrorsNameTheProblem)
{
    EXPECT_EQ(Url::parse("/ferlix/chat").error().message(), "relative URL without a base");
    EXPECT_EQ(Url::parse("http://[::1/").error().message(), "invalid IPv6 address");
    EXPECT_EQ(Url::parse("http://h:99999/").error().message(), "invalid port number");
    // After three leading parts the last one has a single byte, so 256 does not fit. A host whose
    // last part is a number must be an IPv4 address and cannot fall back to a domain name.
    EXPECT_EQ(Url::parse("http://1.2.3.256/").error().message(), "invalid IPv4 address");
    EXPECT_EQ(Url::parse("http://a b/").error().message(), "invalid domain character");
}

TEST(Url, GettersOfARelativeReference)
{
    auto base = Url::parse("https://user:pw@example.com:8443/dir/page?q#f");
    ASSERT_TRUE(base.has_value());
    auto url = Url::parse("../other?x=1#top", &*base);
    ASSERT_TRUE(url.has_value());
    // ".." removes "dir", and "page" goes as the base's last segment; credentials and port come
    // from the base, while its query and fragment are replaced.
    EXPECT_EQ(url->href(), "https://user:pw@example.com:8443/other?x=1#top");
    EXPECT_EQ(url->origin(), "https://example.com:8443");
    EXPECT_EQ(url->protocol(), "https:");
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->username(), "user");
    EXPECT_EQ(url->password(), "pw");
    EXPECT_EQ(url->host(), "example.com:8443");
    EXPECT_EQ(url->hostname(), "example.com");
    EXPECT_EQ(url->port(), "8443");
    EXPECT_EQ(url->pathname(), "/other");
    EXPECT_EQ(url->search(), "?x=1");
    EXPECT_EQ(url->hash(), "#top");
}

TEST(Url, HostileInputStaysBounded)
{
    // Long runs through the numeric host, IPv6 and path code paths.
    const std::string digits(100000, '9');
    EXPECT_FALSE(Url::parse("http://" + digits + "/").has_value());
    EXPECT_FALSE(Url::parse("http://0x" + std::string(100000, 'f') + "/").has_value());
    EXPECT_FALSE(Url::parse("http://[" + std::string(100000, ':') + "]/").has_value());
    // The slashes make empty segments and the final 30000 dots are one ordinary segment, since
    // only one or two dots are special.
    auto deep = Url::parse("http://h/" + std::string(300000, '/') + std::string(30000, '.'));
    ASSERT_TRUE(deep.has_value());
    auto dots = Url::parse("http://h/" + [] {
        std::string s;
        for (int i = 0; i < 50000; ++i)
            s += "../";
        return s;
    }());
    ASSERT_TRUE(dots.has_value());
    // ".." at the root has nothing to remove, so 50000 of them still leave "/".
    EXPECT_EQ(dots->pathname(), "/");
    // Ill-formed UTF-8 reads as U+FFFD.
    auto bad = Url::parse("http://h/\xff\xc3");
    ASSERT_TRUE(bad.has_value());
    // Each of the two bad bytes becomes its own U+FFFD, written as EF BF BD in UTF-8 and then
    // percent-encoded.
    EXPECT_EQ(bad->pathname(), "/%EF%BF%BD%EF%BF%BD");
    // In a host the same replacement is a disallowed character, so the whole URL is refused.
    EXPECT_FALSE(Url::parse("http://\xff/").has_value());
}

} // namespace
} // namespace ferlix
