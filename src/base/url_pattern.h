#pragma once
// URL patterns by the WHATWG URL Pattern Standard: fixed text, "*" and ":name"
// groups, "{...}" groups with the "?", "*" and "+" modifiers, and "\" escapes,
// in every component. Custom regular-expression groups such as "(\\d+)" are not
// supported: compiling one fails with an error that starts with
// URL_PATTERN_UNSUPPORTED, never a silent mismatch. A compiled pattern is
// immutable and may be shared between threads.

#include "base/error.h"
#include "base/url.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ferlix {

inline constexpr std::string_view URL_PATTERN_UNSUPPORTED = "unsupported URL pattern syntax: ";

enum class UrlComponent { Protocol, Username, Password, Hostname, Port, Pathname, Search, Hash };
inline constexpr size_t URL_COMPONENT_COUNT = 8;

// The dictionary form of a pattern or of an input (the standard's URLPatternInit).
struct UrlPatternInit {
    std::optional<std::string> protocol;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> hostname;
    std::optional<std::string> port;
    std::optional<std::string> pathname;
    std::optional<std::string> search;
    std::optional<std::string> hash;
    std::optional<std::string> base_url;

    std::optional<std::string>& operator[](UrlComponent c);
    const std::optional<std::string>& operator[](UrlComponent c) const;
};

struct UrlPatternOptions {
    bool ignore_case = false;
};

// One component of a successful match: the matched text and each group's value
// (none for a group that took no part in the match).
struct UrlComponentMatch {
    std::string input;
    std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

struct UrlPatternMatch {
    std::array<UrlComponentMatch, URL_COMPONENT_COUNT> components;
    const UrlComponentMatch& operator[](UrlComponent c) const { return components[static_cast<size_t>(c)]; }
};

class UrlPattern {
public:
    // The page-capability form: a constructor string such as "http://127.0.0.1:*";
    // a missing or empty search and hash, and a missing, empty or "/" path,
    // become "*".
    static Result<UrlPattern> compile(std::string_view constructor_string);

    // The standard's constructors, without the capability defaults.
    static Result<UrlPattern> create(std::string_view constructor_string,
        const std::optional<std::string>& base_url = std::nullopt, UrlPatternOptions options = {});
    static Result<UrlPattern> create(const UrlPatternInit& init, UrlPatternOptions options = {});

    // The standard's constructor-string parser on its own.
    static Result<UrlPatternInit> parse_constructor_string(std::string_view input);

    // True when every component of `url` matches.
    bool matches(const Url& url) const;

    // The standard's exec(): none when the input does not match or is no valid
    // URL; an error only for a dictionary input given together with a base URL.
    Result<std::optional<UrlPatternMatch>> exec(
        const UrlPatternInit& input, const std::optional<std::string>& base_url = std::nullopt) const;
    std::optional<UrlPatternMatch> exec(
        std::string_view input, const std::optional<std::string>& base_url = std::nullopt) const;

    // The text the pattern was compiled from, and a component's normalised pattern.
    const std::string& source() const;
    const std::string& component(UrlComponent c) const;

    struct Impl;

private:
    explicit UrlPattern(std::shared_ptr<const Impl> impl)
        : m_impl(std::move(impl))
    {
    }

    std::shared_ptr<const Impl> m_impl;
};

} // namespace ferlix
