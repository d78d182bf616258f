#pragma once
// Semantic Versioning 2.0.0, parsed strictly. Numeric identifiers are kept as
// text and compared by length, then digit by digit, so no size overflows.
// Ordering is precedence first; equal precedence is then broken by build
// metadata, compared like pre-release identifiers, with no build sorting first.

#include "base/error.h"

#include <compare>
#include <string>
#include <string_view>
#include <vector>

namespace ferlix {

class SemVer {
public:
    enum class LeadingV { Reject, Strip };

    // Parses "major.minor.patch[-pre][+build]"; with LeadingV::Strip any number
    // of leading "v" characters are removed first.
    static Result<SemVer> parse(std::string_view text, LeadingV leading_v = LeadingV::Reject);

    const std::string& major() const { return m_major; }
    const std::string& minor() const { return m_minor; }
    const std::string& patch() const { return m_patch; }
    const std::vector<std::string>& pre_release() const { return m_pre; }
    const std::vector<std::string>& build() const { return m_build; }

    // The canonical text, as parsed without any leading "v".
    std::string to_string() const;

    // Plain SemVer precedence (build metadata ignored).
    std::strong_ordering compare_precedence(const SemVer& other) const;

    friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
    friend bool operator==(const SemVer&, const SemVer&) = default;

private:
    std::string m_major;
    std::string m_minor;
    std::string m_patch;
    std::vector<std::string> m_pre;
    std::vector<std::string> m_build;
};

} // namespace ferlix
