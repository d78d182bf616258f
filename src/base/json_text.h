#pragma once
// One JSON text (RFC 8259) read whole into a document: one value with only
// whitespace around it, UTF-8 throughout, no byte order mark. An object key
// given twice keeps its last value.

#include "base/error.h"

#include <nlohmann/json.hpp>
#include <string_view>

namespace ferlix {

Result<nlohmann::json> parse_json_text(std::string_view text);

} // namespace ferlix
