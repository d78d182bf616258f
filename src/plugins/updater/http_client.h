#pragma once
// One HTTP/1.1 GET over libcurl, as the updater sends it: the system's proxy
// settings and trust store, redirects followed up to 10, exactly the Host,
// User-Agent and Accept headers, no compression. Bounds keep a stalled or
// endless transfer from holding a worker and memory for ever.

#include "base/error.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ferlix::plugins {

inline constexpr std::string_view UPDATER_USER_AGENT = "ferlix-updater/1.0";

struct TlsSettings {
    bool accept_invalid_certs { false };
    bool accept_invalid_hostnames { false };
};

struct HttpLimits {
    std::uint64_t max_body_bytes;
    // A transfer slower than this many bytes per second for `stall_time` is cut off.
    long min_bytes_per_second;
    std::chrono::seconds stall_time;
    // The whole transfer, none for no limit.
    std::optional<std::chrono::seconds> total_time;
};

// A manifest is a few kilobytes; a check may not hold back later cycles
// for long.
inline constexpr HttpLimits CHECK_LIMITS {
    .max_body_bytes = 4 * 1024 * 1024,
    .min_bytes_per_second = 1,
    .stall_time = std::chrono::seconds(60),
    .total_time = std::chrono::seconds(300),
};

// A package is held in memory whole; slow links are fine, stalls are not.
inline constexpr HttpLimits DOWNLOAD_LIMITS {
    .max_body_bytes = 512 * 1024 * 1024,
    .min_bytes_per_second = 1024,
    .stall_time = std::chrono::seconds(120),
    .total_time = std::nullopt,
};

struct HttpRequest {
    std::string url;
    std::string accept;
    TlsSettings tls;
    HttpLimits limits { CHECK_LIMITS };
    // Redirects may lead only to https (the address itself was checked).
    bool https_redirects_only { false };
    // Test seam: a CA certificate trusted besides the system's store. The
    // shipped program never sets it.
    std::optional<std::filesystem::path> extra_ca_file;
};

struct HttpResponse {
    long status { 0 };
    std::string body;
};

// Any thread. A transport failure (resolution, connect, TLS, broken
// connection, a bound exceeded) is an error naming the URL and the cause.
Result<HttpResponse> http_get(const HttpRequest& request);

// The standard reason phrase of a status code, or "<unknown status code>".
std::string_view status_reason(long status);

} // namespace ferlix::plugins
