#pragma once
// URLs by the WHATWG URL Standard: the basic URL parser (special and
// non-special schemes, base URLs, IPv4/IPv6/opaque hosts, UTS 46 domains) and
// the serializer behind the URL API's getters. Any bytes are accepted as input;
// ill-formed UTF-8 reads as U+FFFD.

#include "base/error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferlix {

namespace detail {
class UrlParser;
}

class Url {
public:
    // Parses `input`, relative to `base` when one is given. Errors read like
    // "relative URL without a base" or "invalid IPv6 address".
    static Result<Url> parse(std::string_view input, const Url* base = nullptr);

    // The URL API's getters: `protocol` ends with ":", `search` and `hash` carry
    // their "?" and "#" (and are empty when the component is null or empty).
    std::string href() const;
    std::string origin() const;
    std::string protocol() const { return m_scheme + ":"; }
    const std::string& username() const { return m_username; }
    const std::string& password() const { return m_password; }
    std::string host() const;
    std::string hostname() const { return m_host.value_or(std::string()); }
    std::string port() const;
    std::string pathname() const;
    std::string search() const;
    std::string hash() const;

    // The scheme without its colon.
    const std::string& scheme() const { return m_scheme; }
    bool is_special() const;
    bool has_opaque_path() const { return m_has_opaque_path; }
    // The host in serialized form ("[::1]" for IPv6), none for a null host.
    const std::optional<std::string>& host_text() const { return m_host; }
    std::optional<uint16_t> port_number() const { return m_port; }
    // The query and fragment without "?" and "#"; none when null.
    const std::optional<std::string>& query() const { return m_query; }
    const std::optional<std::string>& fragment() const { return m_fragment; }

    friend bool operator==(const Url&, const Url&) = default;

private:
    friend class detail::UrlParser;

    Url() = default;

    std::string m_scheme;
    std::string m_username;
    std::string m_password;
    std::optional<std::string> m_host;
    std::optional<uint16_t> m_port;
    std::vector<std::string> m_path;
    std::string m_opaque_path;
    bool m_has_opaque_path = false;
    std::optional<std::string> m_query;
    std::optional<std::string> m_fragment;
};

} // namespace ferlix
