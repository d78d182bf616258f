// Compiles arbitrary bytes as a URL pattern (the first line) and matches the
// rest of the input against it, as a URL and as a component dictionary.

#include "base/url_pattern.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const size_t newline = text.find('\n');
    const std::string_view pattern_text = text.substr(0, newline);
    const std::string_view subject = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);

    auto url = ferlix::Url::parse(subject);
    for (auto pattern : { ferlix::UrlPattern::compile(pattern_text),
             ferlix::UrlPattern::create(pattern_text, std::string("https://example.com/base/")) }) {
        if (!pattern)
            continue;
        if (url)
            (void)pattern->matches(*url);
        (void)pattern->exec(subject);
        ferlix::UrlPatternInit input;
        input.pathname = std::string(subject);
        input.hostname = std::string(subject.substr(0, 64));
        (void)pattern->exec(input);
    }
    ferlix::UrlPatternInit init;
    init.pathname = std::string(pattern_text);
    init.hostname = std::string(subject);
    if (auto pattern = ferlix::UrlPattern::create(init)) {
        if (url)
            (void)pattern->matches(*url);
    }
    return 0;
}
