#include "plugins/updater/update_manifest.h"

#include "base/json_text.h"
#include "base/url.h"

#include <nlohmann/json.hpp>

namespace ferlix::plugins {

namespace {

using Json = nlohmann::json;

// The six members by position in the array form.
struct RawManifest {
    // These pointers borrow from the parsed value, which must outlive them. The array form fills
    // them by position, so their order here must stay the order of the array.
    const Json* version { nullptr };
    const Json* notes { nullptr };
    const Json* pub_date { nullptr };
    const Json* platforms { nullptr };
    const Json* url { nullptr };
    const Json* signature { nullptr };
};

// A missing member gives a null pointer, a member set to JSON null a pointer to that null.
// `absent` treats both alike; code that tests just the pointer does not.
const Json* member(const Json& object, const char* name)
{
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

bool absent(const Json* value)
{
    return !value || value->is_null();
}

std::unexpected<Error> wrong_type(std::string_view name, std::string_view expected)
{
    return fail("invalid type for `" + std::string(name) + "`: expected " + std::string(expected));
}

Result<RawManifest> raw_members(const Json& value)
{
    RawManifest raw;
    if (value.is_object()) {
        const Json* version = member(value, "version");
        const Json* name = member(value, "name");
        // `name` is accepted as another spelling of `version`. Having both is an error even when
        // one is null, since neither takes precedence.
        if (version && name)
            return fail("duplicate field `version`");
        raw.version = version ? version : name;
        raw.notes = member(value, "notes");
        raw.pub_date = member(value, "pub_date");
        raw.platforms = member(value, "platforms");
        raw.url = member(value, "url");
        raw.signature = member(value, "signature");
        return raw;
    }
    if (value.is_array()) {
        // Values cannot be left off the end; one that is not given has to be written as null to
        // keep the positions.
        if (value.size() != 6)
            return fail("invalid length " + std::to_string(value.size()) + ", expected an array of 6 elements");
        raw = { &value[0], &value[1], &value[2], &value[3], &value[4], &value[5] };
        return raw;
    }
    return fail("invalid type for the update manifest: expected an object or an array");
}

Result<std::string> read_url(const Json& value)
{
    if (!value.is_string())
        return wrong_type("url", "a string");
    const auto text = value.get<std::string>();
    auto url = Url::parse(text);
    if (!url)
        return fail("invalid value for `url`: " + url.error().message());
    // Returns the parser's own form of the URL, which may differ from the text in the manifest.
    return url->href();
}

Result<ManifestEntry> read_entry(const Json& value)
{
    const Json* url = nullptr;
    const Json* signature = nullptr;
    // An entry is an object or a pair in the order url, signature. A null member is not missing
    // here: it passes the pointer tests below and fails as a wrong type.
    if (value.is_object()) {
        url = member(value, "url");
        signature = member(value, "signature");
    } else if (value.is_array()) {
        if (value.size() != 2)
            return fail("invalid length " + std::to_string(value.size()) + ", expected a platform entry of 2 elements");
        url = &value[0];
        signature = &value[1];
    } else {
        return wrong_type("platforms", "an object of platform entries");
    }
    if (!url)
        return fail("missing field `url`");
    if (!signature)
        return fail("missing field `signature`");
    auto url_text = read_url(*url);
    if (!url_text)
        return fail(url_text.error());
    if (!signature->is_string())
        return wrong_type("signature", "a string");
    return ManifestEntry { std::move(*url_text), signature->get<std::string>() };
}

// Has three outcomes: an error for a wrong type, an empty optional for a missing or null member,
// and otherwise the string, even if it is empty.
Result<std::optional<std::string>> read_optional_string(const Json* value, std::string_view name)
{
    if (absent(value))
        return std::optional<std::string> {};
    if (!value->is_string())
        return wrong_type(name, "a string or null");
    return std::optional<std::string>(value->get<std::string>());
}

} // namespace

Result<UpdateManifest> read_update_manifest(const Json& value)
{
    auto raw = raw_members(value);
    if (!raw)
        return fail(raw.error());

    if (absent(raw->version))
        return fail("missing field `version`");
    if (!raw->version->is_string())
        return wrong_type("version", "a string");
    auto version = SemVer::parse(raw->version->get<std::string>(), SemVer::LeadingV::Strip);
    if (!version)
        return fail("invalid value for `version`: " + version.error().message());

    // Built only once the version has parsed. "v1.2.0" is accepted and held as 1.2.0.
    UpdateManifest manifest { .version = std::move(*version) };

    auto notes = read_optional_string(raw->notes, "notes");
    if (!notes)
        return fail(notes.error());
    manifest.notes = std::move(*notes);

    auto date_text = read_optional_string(raw->pub_date, "pub_date");
    if (!date_text)
        return fail(date_text.error());
    // The Result was checked above; this tests the optional inside it. An empty string counts as
    // given and goes to the date parser.
    if (*date_text) {
        auto date = parse_rfc3339(**date_text);
        if (!date)
            return fail("invalid value for `pub_date`: " + date.error().message());
        manifest.pub_date = *date;
    }

    if (!absent(raw->platforms)) {
        if (!raw->platforms->is_object())
            return wrong_type("platforms", "an object");
        std::map<std::string, ManifestEntry> entries;
        // Every entry is read, not just the one for this platform, so a single faulty entry
        // rejects the whole manifest.
        for (const auto& [key, entry_value] : raw->platforms->items()) {
            auto entry = read_entry(entry_value);
            if (!entry)
                return fail(entry.error());
            entries.insert_or_assign(key, std::move(*entry));
        }
        manifest.platforms = std::move(entries);
        // The top-level url and signature are not looked at on this path, even if malformed. An
        // empty `platforms` object also ends here, and choosing an entry from it then fails.
        return manifest;
    }

    if (absent(raw->url))
        return fail("the `url` field was not set on the updater response");
    if (absent(raw->signature))
        return fail("the `signature` field was not set on the updater response");
    auto url = read_url(*raw->url);
    if (!url)
        return fail(url.error());
    if (!raw->signature->is_string())
        return wrong_type("signature", "a string");
    manifest.top_level = ManifestEntry { std::move(*url), raw->signature->get<std::string>() };
    return manifest;
}

Result<UpdateManifest> parse_update_manifest(std::string_view body)
{
    auto value = parse_json_text(body);
    if (!value)
        return fail(value.error().with_prefix("error decoding response body: "));
    return read_update_manifest(*value);
}

Result<ManifestEntry> choose_platform_entry(const UpdateManifest& manifest, const std::vector<std::string>& keys)
{
    // Dereferencing is valid because the reader sets `top_level` whenever it leaves `platforms`
    // unset; a manifest built by hand must keep that rule.
    if (!manifest.platforms)
        return *manifest.top_level;
    // The order of `keys` decides, not the order of the map, so callers put the preferred key
    // first.
    for (const auto& key : keys) {
        if (const auto it = manifest.platforms->find(key); it != manifest.platforms->end())
            return it->second;
    }
    // Keys a and b are listed as ["a", "b"]; no keys give [].
    std::string list = "[";
    for (size_t i = 0; i < keys.size(); ++i)
        list += (i ? ", \"" : "\"") + keys[i] + "\"";
    list += "]";
    return fail("None of the fallback platforms `" + list + "` were found in the response `platforms` object");
}

} // namespace ferlix::plugins
