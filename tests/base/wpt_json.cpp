/*
 * Loads a JSON file of test data and repairs its text before parsing. The repair works on the raw
 * escapes, since the JSON parser rejects a surrogate without its partner. A missing folder or file
 * gives no value and a reason, so that callers can skip.
 */
#include "wpt_json.h"

#include "support/temp_dir.h"

#include <cctype>

namespace ferlix::test {

namespace {

bool is_hex4(std::string_view s, size_t at)
{
    if (at + 4 > s.size())
        return false;
    for (size_t i = at; i < at + 4; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(s[i])))
            return false;
    }
    return true;
}

// Needs is_hex4 to have accepted the same position; stoul would otherwise throw or read fewer
// digits.
unsigned hex4(std::string_view s, size_t at)
{
    return static_cast<unsigned>(std::stoul(std::string(s.substr(at, 4)), nullptr, 16));
}

std::string replace_lone_surrogates(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            out += "\\\\";
            ++i;
            continue;
        }
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'u' && is_hex4(text, i + 2)) {
            const unsigned unit = hex4(text, i + 2);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                const bool paired = i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u'
                    && is_hex4(text, i + 8) && hex4(text, i + 8) >= 0xDC00 && hex4(text, i + 8) <= 0xDFFF;
                if (paired) {
                    out.append(text.substr(i, 12));
                    // With the loop's own step this skips all 12 characters of the pair.
                    i += 11;
                } else {
                    out += "\\uFFFD";
                    i += 5;
                }
                continue;
            }
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                out += "\\uFFFD";
                i += 5;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

} // namespace

std::optional<nlohmann::json> load_testdata_json(std::string_view relative, std::string& why)
{
    const auto dir = testdata_dir();
    if (dir.empty()) {
        why = "conformance data folder " FERLIX_TESTDATA_DIR " is missing";
        return std::nullopt;
    }
    const auto path = dir / relative;
    const std::string text = read_file(path);
    if (text.empty()) {
        why = "conformance data file " + path.string() + " is missing";
        return std::nullopt;
    }
    // Malformed JSON throws here instead of setting why.
    return nlohmann::json::parse(replace_lone_surrogates(text));
}

} // namespace ferlix::test
