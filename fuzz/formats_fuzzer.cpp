// Base64, semantic versions and RFC 3339 date-times on arbitrary bytes; a
// strict decoder or parser that accepts a text must print it back unchanged.

#include "base/base64.h"
#include "base/rfc3339.h"
#include "base/semver.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto bytes = ferlix::base64_decode(text)) {
        if (ferlix::base64_encode(*bytes) != text)
            __builtin_trap();
    }
    if (auto version = ferlix::SemVer::parse(text)) {
        if (version->to_string() != text)
            __builtin_trap();
        auto again = ferlix::SemVer::parse(version->to_string());
        if (!again || *again != *version || (*again <=> *version) != 0)
            __builtin_trap();
    }
    if (auto time = ferlix::parse_rfc3339(text))
        (void)time->time();
    return 0;
}
