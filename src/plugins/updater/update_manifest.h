#pragma once
// The update server's answer to a check, in its object form or as an array
// of six values, and the choice of the entry for this platform.

#include "base/error.h"
#include "base/rfc3339.h"
#include "base/semver.h"

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferlix::plugins {

struct ManifestEntry {
    std::string url;
    std::string signature;
};

struct UpdateManifest {
    SemVer version;
    std::optional<std::string> notes;
    std::optional<DateTime> pub_date;
    std::optional<std::map<std::string, ManifestEntry>> platforms;
    std::optional<ManifestEntry> top_level; // url and signature without `platforms`
};

// Reads a parsed manifest; every error names the member at fault.
Result<UpdateManifest> read_update_manifest(const nlohmann::json& value);

// Reads the body of a check's answer: one strict JSON text (no byte order
// mark, nothing after the value; a key given twice keeps its last value),
// then the manifest. A body that is not JSON fails with "error decoding
// response body: " and the reason.
Result<UpdateManifest> parse_update_manifest(std::string_view body);

// The entry of the first key that `platforms` holds, or the top-level one
// without `platforms`; fails with the fallback-platforms text.
Result<ManifestEntry> choose_platform_entry(const UpdateManifest& manifest, const std::vector<std::string>& keys);

} // namespace ferlix::plugins
