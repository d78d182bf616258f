#pragma once
// Canonical forms of single URL components, as URL patterns need them: each
// runs the URL parser on one component (with a state override) and fails where
// that parser fails.

#include "base/error.h"

#include <optional>
#include <string>
#include <string_view>

namespace ferlix::url_component {

// The scheme of `value` + "://dummy.invalid/" ("" stays "").
Result<std::string> canonicalize_protocol(std::string_view value);
// Percent-encoded with the userinfo set.
Result<std::string> canonicalize_username(std::string_view value);
Result<std::string> canonicalize_password(std::string_view value);
// A host as the host parser reads it for a special URL ("bad/x" gives "bad").
Result<std::string> canonicalize_hostname(std::string_view value);
// Lower-cased; only hex digits, "[", "]" and ":" are allowed.
Result<std::string> canonicalize_ipv6_hostname(std::string_view value);
// The port's digits, or "" for the default port of `protocol` when given.
Result<std::string> canonicalize_port(std::string_view value, std::optional<std::string_view> protocol = {});
// A hierarchical path with dot segments resolved; a relative one stays relative.
Result<std::string> canonicalize_pathname(std::string_view value);
Result<std::string> canonicalize_opaque_pathname(std::string_view value);
Result<std::string> canonicalize_search(std::string_view value);
Result<std::string> canonicalize_hash(std::string_view value);

// True for "ftp", "file", "http", "https", "ws" and "wss".
bool is_special_scheme(std::string_view scheme);
// The default port of a special scheme, as text ("" for file and the others).
std::string_view default_port(std::string_view scheme);

} // namespace ferlix::url_component
