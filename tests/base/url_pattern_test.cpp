/*
 * Tests UrlPattern against the web platform's shared test data and with cases written here. For
 * the shared data, construct() maps an entry's arguments to a create() call, and check_case()
 * compares the compiled components and the match result, returning the differences as text.
 * Entries that fail as unsupported are counted as skipped. The other tests cover compile(), which
 * fills in empty parts more generously than create(), as well as named groups, the two kinds of
 * syntax error and very large input.
 */
#include "wpt_json.h"

#include "base/url_pattern.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <map>

namespace ferlix {
namespace {

using nlohmann::json;

// The strings are the keys used in the test data. The loops over components all run through this
// table.
constexpr std::pair<UrlComponent, const char*> COMPONENTS[] = {
    { UrlComponent::Protocol, "protocol" },
    { UrlComponent::Username, "username" },
    { UrlComponent::Password, "password" },
    { UrlComponent::Hostname, "hostname" },
    { UrlComponent::Port, "port" },
    { UrlComponent::Pathname, "pathname" },
    { UrlComponent::Search, "search" },
    { UrlComponent::Hash, "hash" },
};

// Copies only the keys that are present, so an empty string is passed on as a given value,
// distinct from a missing key.
UrlPatternInit init_from(const json& dict)
{
    UrlPatternInit init;
    for (auto [component, key] : COMPONENTS) {
        if (dict.contains(key))
            init[component] = dict[key].get<std::string>();
    }
    if (dict.contains("baseURL"))
        init.base_url = dict["baseURL"].get<std::string>();
    return init;
}

// Only the start of the message is compared, so the rest is free to describe the construct
// concerned.
bool is_unsupported(const Error& e)
{
    return e.message().starts_with(URL_PATTERN_UNSUPPORTED);
}

// The standard's constructor overloads: (input, baseURL, options) and (input, options).
Result<UrlPattern> construct(const json& args)
{
    // A case without arguments stands for an empty dictionary pattern.
    const json input = args.empty() ? json::object() : args[0];
    std::optional<std::string> base;
    UrlPatternOptions options;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i].is_string() && i == 1)
            base = args[i].get<std::string>();
        else if (args[i].is_object())
            options.ignore_case = args[i].value("ignoreCase", false);
        if (args[i].is_object())
            break;
    }
    if (input.is_string())
        return UrlPattern::create(input.get<std::string>(), base, options);
    // The dictionary form of create() is called without a base, so this combination has to be
    // refused here.
    if (base)
        return fail("a base URL cannot be given with a dictionary pattern");
    return UrlPattern::create(init_from(input), options);
}

std::string describe(const json& entry)
{
    return entry["pattern"].dump() + " " + entry.value("inputs", json::array()).dump();
}

// Compares one case; returns the problems found, empty when it passes.
std::string check_case(const json& entry, const UrlPattern& pattern)
{
    // Differences are collected rather than returned one by one, so a single run shows every
    // mismatch of a case up to the point where it stops.
    std::string problems;
    // A named object, because the reference below may bind to it and needs it to stay alive.
    const json empty_list = json::array();
    const json& exactly_empty
        = entry.contains("exactly_empty_components") ? entry["exactly_empty_components"] : empty_list;
    auto is_exactly_empty = [&](const char* key) {
        return std::find(exactly_empty.begin(), exactly_empty.end(), key) != exactly_empty.end();
    };
    const json& args = entry["pattern"];
    for (auto [component, key] : COMPONENTS) {
        // The expected text comes from the first source that has one: the entry's expected object,
        // then its list of exactly empty components, then the pattern dictionary itself. If none
        // of them mentions the component, it stays unset and the component is not checked.
        std::optional<std::string> want;
        if (entry.contains("expected_obj") && entry["expected_obj"].is_object() && entry["expected_obj"].contains(key))
            want = entry["expected_obj"][key].get<std::string>();
        else if (is_exactly_empty(key))
            want = "";
        else if (!args.empty() && args[0].is_object() && args[0].contains(key))
            want = args[0][key].get<std::string>();
        if (want && pattern.component(component) != *want)
            problems += std::string(" ") + key + " pattern is \"" + pattern.component(component) + "\", want \"" + *want
                + "\";";
    }
    // Such an entry tests compilation only.
    if (!entry.contains("expected_match"))
        return problems;
    const json inputs = entry.value("inputs", json::array());
    const json& expected = entry["expected_match"];
    std::optional<UrlPatternMatch> result;
    // Matching a string gives just a match or none, whereas matching a dictionary can also fail
    // with an error, so the two calls are handled apart.
    if (!inputs.empty() && inputs[0].is_string()) {
        std::optional<std::string> base;
        if (inputs.size() > 1)
            base = inputs[1].get<std::string>();
        result = pattern.exec(inputs[0].get<std::string>(), base);
    } else {
        std::optional<std::string> base;
        if (inputs.size() > 1)
            base = inputs[1].get<std::string>();
        // An entry without inputs is matched against an empty dictionary.
        auto r = pattern.exec(inputs.empty() ? UrlPatternInit {} : init_from(inputs[0]), base);
        if (!r) {
            if (expected != "error")
                problems += " exec failed: " + r.error().message() + ";";
            return problems;
        }
        result = std::move(*r);
    }
    // Reaching this line means exec returned normally, since a failed dictionary match has already
    // left the function above.
    if (expected == "error")
        return problems + " exec must fail;";
    if (expected.is_null()) {
        if (result)
            problems += " matched but must not;";
        return problems;
    }
    if (!result)
        return problems + " did not match;";
    for (auto [component, key] : COMPONENTS) {
        std::string want_input;
        // The optional keeps a group that took no part in the match, null in the data, apart from
        // one that matched the empty string.
        std::map<std::string, std::optional<std::string>> want_groups;
        // A component on the exactly empty list that the entry does not mention expects an empty
        // input and no groups at all, because its pattern contains no wildcard.
        if (expected.contains(key)) {
            want_input = expected[key]["input"];
            for (const auto& [name, value] : expected[key]["groups"].items())
                want_groups[name]
                    = value.is_null() ? std::nullopt : std::optional<std::string>(value.get<std::string>());
        } else if (!is_exactly_empty(key)) {
            // An unlisted component is empty and matched by the default wildcard.
            want_groups["0"] = "";
        }
        const UrlComponentMatch& got = (*result)[component];
        // Copied into a map so that groups are compared by name and not by order.
        std::map<std::string, std::optional<std::string>> got_groups(got.groups.begin(), got.groups.end());
        if (got.input != want_input)
            problems += std::string(" ") + key + " input \"" + got.input + "\", want \"" + want_input + "\";";
        if (got_groups != want_groups) {
            problems += std::string(" ") + key + " groups differ:";
            for (const auto& [name, value] : got_groups)
                problems += " " + name + "=" + value.value_or("(undefined)");
            problems += ";";
        }
    }
    return problems;
}

TEST(UrlPatternConformance, UrlPatternTestData)
{
    std::string why;
    auto data = test::load_testdata_json("wpt-url/urlpatterntestdata.json", why);
    if (!data)
        GTEST_SKIP() << why;
    int passed = 0;
    int skipped = 0;
    for (const auto& entry : *data) {
        auto pattern = construct(entry["pattern"]);
        const bool want_error = entry.contains("expected_obj") && entry["expected_obj"] == "error";
        // Tested before the expected error: an entry that must fail but was refused as unsupported
        // proves nothing about the syntax rules, so it counts as skipped and not as passed.
        if (!pattern && is_unsupported(pattern.error())) {
            ++skipped;
            std::printf("urlpattern: skipped %s: %s%s\n", entry["pattern"].dump().c_str(),
                pattern.error().message().c_str(), want_error ? " (an error is expected anyway)" : "");
            continue;
        }
        if (want_error) {
            if (pattern)
                ADD_FAILURE() << describe(entry) << ": compiled but must fail";
            else
                ++passed;
            continue;
        }
        if (!pattern) {
            ADD_FAILURE() << describe(entry) << ": " << pattern.error().message();
            continue;
        }
        // An empty text means that the case passed.
        const std::string problems = check_case(entry, *pattern);
        if (problems.empty())
            ++passed;
        else
            ADD_FAILURE() << describe(entry) << ":" << problems;
    }
    // Makes the skipped share visible in the log, as skipped cases do not fail the test.
    std::printf("urlpattern: %zu cases: %d passed, %d skipped for custom regular-expression groups\n", data->size(),
        passed, skipped);
}

bool matches(const UrlPattern& pattern, std::string_view url_text)
{
    auto url = Url::parse(url_text);
    // A mistyped URL fails the test here; otherwise the false returned below would satisfy an
    // EXPECT_FALSE without testing the pattern.
    EXPECT_TRUE(url.has_value()) << url_text;
    return url && pattern.matches(*url);
}

TEST(UrlPattern, CapabilityPatternsMatchLoopbackPagesOnly)
{
    auto loopback = UrlPattern::compile("http://127.0.0.1:*");
    ASSERT_TRUE(loopback.has_value()) << loopback.error().message();
    EXPECT_EQ(loopback->source(), "http://127.0.0.1:*");
    EXPECT_TRUE(matches(*loopback, "http://127.0.0.1:41739/?token=abc"));
    EXPECT_TRUE(matches(*loopback, "http://127.0.0.1:41739/ferlix/chat"));
    EXPECT_TRUE(matches(*loopback, "http://127.0.0.1:8080/a/b?x=1#frag"));
    // Without a port in the URL the port component is empty, and the "*" matches that too.
    EXPECT_TRUE(matches(*loopback, "http://127.0.0.1/"));
    EXPECT_FALSE(matches(*loopback, "https://127.0.0.1:41739/"));
    EXPECT_FALSE(matches(*loopback, "http://[::1]:41739/"));
    EXPECT_FALSE(matches(*loopback, "http://localhost:41739/"));
    EXPECT_FALSE(matches(*loopback, "http://0.0.0.0:41739/"));
    EXPECT_FALSE(matches(*loopback, "http://192.168.1.20:41739/"));
    // The hostname has to match as a whole, not just at its start.
    EXPECT_FALSE(matches(*loopback, "http://127.0.0.1.evil.example:41739/"));
    // The host here is evil.example; the loopback address appears only in the path.
    EXPECT_FALSE(matches(*loopback, "http://user@evil.example/@127.0.0.1:41739/"));

    auto localhost = UrlPattern::compile("http://localhost:*");
    ASSERT_TRUE(localhost.has_value());
    EXPECT_TRUE(matches(*localhost, "http://localhost:41739/ferlix/today"));
    // Parsing a URL lower-cases its host, so the pattern need not ignore case.
    EXPECT_TRUE(matches(*localhost, "http://LOCALHOST:41739/"));
    EXPECT_FALSE(matches(*localhost, "http://localhost.example.com:41739/"));
    EXPECT_FALSE(matches(*localhost, "https://localhost:41739/"));
}

TEST(UrlPattern, CompileDefaultsEmptyPartsToWildcards)
{
    struct Case {
        std::string_view pattern;
        std::string_view pathname;
        std::string_view search;
        std::string_view hash;
    };
    // An empty pathname, a bare "/", and an empty search or hash all become "*". In the fourth row
    // the escaped question mark opens the search part, so ":m" is a group there, and the hash that
    // is not given stays a wildcard.
    const Case cases[] = {
        { "http://127.0.0.1:*", "*", "*", "*" },
        { "https://example.com/", "*", "*", "*" },
        { "https://example.com/?#", "*", "*", "*" },
        { "https://example.com/app/*\\?mode=:m", "/app/*", "mode=:m", "*" },
        { "https://example.com/app/*?", "/app/*?", "*", "*" }, // "?" after "*" is a modifier
        { "https://example.com/x#top", "/x", "*", "top" },
    };
    for (const auto& c : cases) {
        auto p = UrlPattern::compile(c.pattern);
        ASSERT_TRUE(p.has_value()) << c.pattern << ": " << p.error().message();
        EXPECT_EQ(p->component(UrlComponent::Pathname), c.pathname) << c.pattern;
        EXPECT_EQ(p->component(UrlComponent::Search), c.search) << c.pattern;
        EXPECT_EQ(p->component(UrlComponent::Hash), c.hash) << c.pattern;
    }
    // Unlike the standard's constructor, "/" matches every path here.
    auto p = UrlPattern::compile("https://example.com/");
    EXPECT_TRUE(matches(*p, "https://example.com/deep/page?q#f"));
    // Under create() the path "/" matches only the root page.
    auto standard = UrlPattern::create("https://example.com/");
    EXPECT_FALSE(matches(*standard, "https://example.com/deep/page"));
}

TEST(UrlPattern, NamedGroupsAndEscapes)
{
    // The escaped question mark at the end closes the pathname and opens an empty search part.
    auto p = UrlPattern::create("https://:sub.example.com/ferlix/:page{/:rest}*\\?");
    ASSERT_TRUE(p.has_value()) << p.error().message();
    auto m = p->exec("https://a.example.com/ferlix/chat/x/y");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ((*m)[UrlComponent::Hostname].groups.at(0).second, "a");
    EXPECT_EQ((*m)[UrlComponent::Pathname].groups.at(0).second, "chat");
    // The repeated group takes in "/x/y" as one capture; the slash before the first name belongs
    // to the group's fixed text and is left out.
    EXPECT_EQ((*m)[UrlComponent::Pathname].groups.at(1).second, "x/y");
    // The hostname pattern needs a non-empty label and a dot before "example.com".
    EXPECT_FALSE(p->exec("https://example.com/ferlix/chat").has_value());
}

TEST(UrlPattern, UnsupportedOrInvalidSyntaxFailsAtCompileTime)
{
    // These groups are well formed but not supported. The conformance test skips entries by this
    // same message prefix, so the prefix must not appear on real syntax errors, or they would be
    // skipped as well.
    for (std::string_view bad : { "http://127.0.0.1:(\\d+)", "https://example.com/(a|b)", "https://:id(x)" }) {
        auto p = UrlPattern::compile(bad);
        ASSERT_FALSE(p.has_value()) << bad;
        EXPECT_TRUE(p.error().message().starts_with(URL_PATTERN_UNSUPPORTED)) << p.error().message();
    }
    // In order: a relative pattern without a base, a group name used twice, an unclosed brace, a
    // space in the host, a port above 65535, and an unclosed parenthesis. The last counts as
    // invalid and not as unsupported.
    for (std::string_view bad :
        { "/relative/only", "http://a/:id/:id", "http://a/{x", "http://a b/", "http://h:99999", "http://a/(" }) {
        auto p = UrlPattern::compile(bad);
        ASSERT_FALSE(p.has_value()) << bad;
        EXPECT_FALSE(p.error().message().starts_with(URL_PATTERN_UNSUPPORTED)) << bad << ": " << p.error().message();
    }
}

TEST(UrlPattern, HostileInputStaysBounded)
{
    // Many wildcards against a long near-miss: the visited set keeps this
    // polynomial where a plain backtracking matcher would not finish.
    auto p = UrlPattern::create("http://h/*a*a*a*a*a*a*a*a*a*a*b");
    ASSERT_TRUE(p.has_value());
    // The path has no "b", so the match must fail, but only after the ways of sharing 2000 letters
    // among the wildcards are ruled out.
    EXPECT_FALSE(p->exec("http://h/" + std::string(2000, 'a')).has_value());
    auto segments = UrlPattern::create("http://h/p{/:x}+");
    ASSERT_TRUE(segments.has_value());
    std::string path;
    // Builds 20000 segments, so a matcher that called itself once per repetition would go 20000
    // calls deep.
    for (int i = 0; i < 20000; ++i)
        path += "/s";
    EXPECT_TRUE(segments->exec("http://h/p" + path).has_value());
    // 100000 unclosed brackets must end in an ordinary error, however deep the nesting they
    // suggest.
    EXPECT_FALSE(UrlPattern::compile(std::string(100000, '{')).has_value());
    EXPECT_FALSE(UrlPattern::compile("http://h/" + std::string(100000, '(')).has_value());
    // Bytes that are not valid UTF-8 must be refused as well.
    EXPECT_FALSE(UrlPattern::compile("\xff\xfe://\xc3").has_value());
}

} // namespace
} // namespace ferlix
