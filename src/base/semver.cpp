/*
 * Parses, prints and orders semantic versions. The parser takes the three numbers off the front of
 * a shrinking view, then splits what is left at the first "+" into pre-release and build
 * identifiers. Numbers stay text throughout, so comparison goes by length and characters and has
 * no size limit. Precedence is decided first, and the full ordering adds the build metadata to it.
 */
#include "base/semver.h"

#include <algorithm>

namespace ferlix {

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}
bool is_identifier_char(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

std::strong_ordering compare_numbers(std::string_view a, std::string_view b)
{
    // Leading zeros (allowed in build metadata only) do not change the value;
    // the raw text breaks a tie so that the order stays total.
    const auto strip = [](std::string_view s) {
        while (s.size() > 1 && s[0] == '0')
            s.remove_prefix(1);
        return s;
    };
    const std::string_view x = strip(a);
    const std::string_view y = strip(b);
    // Once leading zeros are gone, more digits mean a larger number: 10 ranks above 9 although "1"
    // sorts before "9".
    if (x.size() != y.size())
        return x.size() <=> y.size();
    if (auto c = x.compare(y); c != 0)
        return c <=> 0;
    return a.compare(b) <=> 0;
}

// Numeric identifiers rank below the others, and a list that is the beginning of a longer one
// ranks below it: alpha, alpha.1, alpha.beta are in rising order.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const bool an = all_digits(a[i]);
        const bool bn = all_digits(b[i]);
        std::strong_ordering c = std::strong_ordering::equal;
        if (an && bn)
            c = compare_numbers(a[i], b[i]);
        else if (an)
            c = std::strong_ordering::less;
        else if (bn)
            c = std::strong_ordering::greater;
        else
            c = a[i].compare(b[i]) <=> 0;
        if (c != 0)
            return c;
    }
    return a.size() <=> b.size();
}

// Removes the number from the front of `rest`, but only on success. It stops at the first
// non-digit and leaves that for the caller to judge.
Result<std::string> parse_number(std::string_view& rest, const char* what)
{
    size_t n = 0;
    while (n < rest.size() && is_digit(rest[n]))
        ++n;
    if (n == 0)
        return fail(std::string("invalid semantic version: expected a ") + what + " version number");
    // "0" itself is valid; "01" is not.
    if (n > 1 && rest[0] == '0')
        return fail(std::string("invalid semantic version: leading zero in the ") + what + " version number");
    std::string number(rest.substr(0, n));
    rest.remove_prefix(n);
    return number;
}

Result<std::vector<std::string>> parse_identifiers(std::string_view text, bool pre_release)
{
    const char* what = pre_release ? "pre-release" : "build metadata";
    std::vector<std::string> out;
    size_t start = 0;
    // An empty text still yields one empty identifier, so "1.0.0-", "1.0.0+" and "1.0.0-a..b" all
    // fail here.
    for (;;) {
        const size_t dot = text.find('.', start);
        const std::string_view id = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (id.empty())
            return fail(std::string("invalid semantic version: empty ") + what + " identifier");
        if (!std::all_of(id.begin(), id.end(), is_identifier_char))
            return fail(std::string("invalid semantic version: invalid character in ") + what);
        // "0" and "0a" pass and "01" fails. In build metadata "001" is accepted, which is why
        // compare_numbers has to strip zeros.
        if (pre_release && id.size() > 1 && id[0] == '0' && all_digits(id))
            return fail("invalid semantic version: leading zero in a numeric pre-release identifier");
        out.emplace_back(id);
        if (dot == std::string_view::npos)
            return out;
        start = dot + 1;
    }
}

} // namespace

Result<SemVer> SemVer::parse(std::string_view text, LeadingV leading_v)
{
    std::string_view rest = text;
    if (leading_v == LeadingV::Strip) {
        while (!rest.empty() && rest[0] == 'v')
            rest.remove_prefix(1);
    }
    if (rest.empty())
        return fail("invalid semantic version: empty string");
    SemVer v;
    auto major = parse_number(rest, "major");
    if (!major)
        return fail(major.error());
    v.m_major = std::move(*major);
    // The pairs hold pointers into `v`, so both remaining numbers share one body that stores
    // straight into the result.
    for (auto [part, what] : { std::pair { &v.m_minor, "minor" }, std::pair { &v.m_patch, "patch" } }) {
        if (rest.empty() || rest[0] != '.')
            return fail(std::string("invalid semantic version: expected \".\" before the ") + what + " version number");
        rest.remove_prefix(1);
        auto number = parse_number(rest, what);
        if (!number)
            return fail(number.error());
        *part = std::move(*number);
    }
    // The first "+" is looked for before any "-", since build metadata may contain hyphens:
    // 1.0.0+a-b has build "a-b" and no pre-release. A second "+" ends up inside the build text and
    // is refused as an invalid character.
    const size_t plus = rest.find('+');
    std::string_view pre = rest.substr(0, plus);
    if (!pre.empty()) {
        if (pre[0] != '-')
            return fail("invalid semantic version: unexpected character after the patch version number");
        auto ids = parse_identifiers(pre.substr(1), true);
        if (!ids)
            return fail(ids.error());
        v.m_pre = std::move(*ids);
    }
    if (plus != std::string_view::npos) {
        auto ids = parse_identifiers(rest.substr(plus + 1), false);
        if (!ids)
            return fail(ids.error());
        v.m_build = std::move(*ids);
    }
    return v;
}

std::string SemVer::to_string() const
{
    std::string out = m_major + "." + m_minor + "." + m_patch;
    for (size_t i = 0; i < m_pre.size(); ++i)
        out += (i == 0 ? "-" : ".") + m_pre[i];
    for (size_t i = 0; i < m_build.size(); ++i)
        out += (i == 0 ? "+" : ".") + m_build[i];
    return out;
}

std::strong_ordering SemVer::compare_precedence(const SemVer& other) const
{
    for (auto [a, b] : { std::pair { &m_major, &other.m_major }, std::pair { &m_minor, &other.m_minor },
             std::pair { &m_patch, &other.m_patch } }) {
        if (auto c = compare_numbers(*a, *b); c != 0)
            return c;
    }
    // A release ranks above its pre-releases.
    if (m_pre.empty() != other.m_pre.empty())
        return m_pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    return compare_identifiers(m_pre, other.m_pre);
}

// Gives equal only when all fields are identical as text, because compare_numbers falls back to
// the raw digits: builds "1" and "01" differ. This keeps the ordering consistent with the
// defaulted ==.
std::strong_ordering operator<=>(const SemVer& a, const SemVer& b)
{
    if (auto c = a.compare_precedence(b); c != 0)
        return c;
    return compare_identifiers(a.m_build, b.m_build);
}

} // namespace ferlix
