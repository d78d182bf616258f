#include "base/json_text.h"

#include <string>

namespace ferlix {

Result<nlohmann::json> parse_json_text(std::string_view text)
{
    // The library skips a byte order mark and stops at a NUL byte as at the
    // end of the text; neither belongs to JSON.
    if (text.starts_with("\xEF\xBB\xBF"))
        return fail("syntax error at byte 0: a byte order mark is not JSON");
    if (const auto nul = text.find('\0'); nul != std::string_view::npos)
        return fail("syntax error at byte " + std::to_string(nul) + ": a NUL byte is not JSON");
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        return fail(error.what());
    }
}

} // namespace ferlix
