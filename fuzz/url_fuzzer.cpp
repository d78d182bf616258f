// Feeds arbitrary bytes to the URL parser, alone and against a base URL, and
// checks that a parsed URL's serialization parses back to itself.

#include "base/url.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

void check_round_trip(const ferlix::Url& url)
{
    const std::string href = url.href();
    auto again = ferlix::Url::parse(href);
    if (!again || again->href() != href)
        __builtin_trap();
    // Every getter runs on every parsed URL.
    const std::string parts = url.origin() + url.protocol() + url.username() + url.password() + url.host()
        + url.hostname() + url.port() + url.pathname() + url.search() + url.hash();
    if (parts.size() > href.size() * 4 + 64)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    static const auto bases = [] {
        return std::array { *ferlix::Url::parse("https://user:pw@example.com:8080/a/b?q#f"),
            *ferlix::Url::parse("file:///C:/dir/file"), *ferlix::Url::parse("sc://h/p"),
            *ferlix::Url::parse("data:text/plain,x") };
    }();
    if (auto url = ferlix::Url::parse(input))
        check_round_trip(*url);
    const auto& base = bases[size % bases.size()];
    if (auto url = ferlix::Url::parse(input, &base))
        check_round_trip(*url);
    return 0;
}
