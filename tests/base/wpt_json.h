#pragma once
// Reads a conformance-data JSON file from the shared test data folder. Lone
// UTF-16 surrogate escapes become U+FFFD first, which is what a browser's
// string conversion does before the parsers see them.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace ferlix::test {

// The parsed file, or none (with the reason in `why`) when it is missing.
std::optional<nlohmann::json> load_testdata_json(std::string_view relative, std::string& why);

} // namespace ferlix::test
