#pragma once
// Where application pages live: the custom scheme "ferlix" with the host
// "localhost", so the window url "index.html" loads
// "ferlix://localhost/index.html". Portable: no toolkit types.

#include <string>
#include <string_view>

namespace ferlix::fw::gtk {

inline constexpr std::string_view APP_SCHEME = "ferlix";
inline constexpr std::string_view APP_ORIGIN = "ferlix://localhost";

// True when `url` starts with a URL scheme and ":" (an absolute URL).
bool has_url_scheme(std::string_view url);

// The URL a window opens for its configured `url`: an absolute URL as it is,
// anything else as a path of the application's protocol.
std::string window_start_url(std::string_view url);

// True when `target` differs from `current` only in a fragment it names: a
// move within the document, which loads nothing.
bool same_document(std::string_view current, std::string_view target);

} // namespace ferlix::fw::gtk
