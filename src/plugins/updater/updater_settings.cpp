/*
 * Turns the JSON text of the updater settings into an UpdaterSettings value, or into an error text
 * at the first problem found. One ObjectReader wraps each JSON object: take() looks a key up and
 * also records it as known, so finish() has to run after the last take() or it would refuse legal
 * keys. The top-level object and the nested `windows` object each get a reader of their own, and
 * the typed read functions turn the values found into fields. Endpoint texts are collected first
 * but judged as URLs last, once the switches are filled in.
 */
#include "plugins/updater/updater_settings.h"

#include "base/url.h"

#include <array>
#include <nlohmann/json.hpp>

namespace ferlix::plugins {

namespace {

using Json = nlohmann::json;

// "allowDowngrades" -> "allow-downgrades".
std::string kebab_case(std::string_view name)
{
    // Each capital becomes a hyphen and its small letter. A name without capitals comes back
    // unchanged, which is how take() sees that a key has only one spelling.
    std::string out;
    for (const char c : name) {
        if (c >= 'A' && c <= 'Z') {
            out += '-';
            out += static_cast<char>(c - 'A' + 'a');
        } else {
            out += c;
        }
    }
    return out;
}

// Looks up each known key under either spelling; anything else is an error.
class ObjectReader {
public:
    // The reader refers to the object without copying it, so the parsed JSON has to outlive the
    // reader.
    ObjectReader(const Json& object, std::string where)
        : m_object(object)
        , m_where(std::move(where))
    {
    }

    // The value of `name` (camel-case spelling), or null when absent.
    Result<const Json*> take(std::string_view name)
    {
        // Recorded before the lookup, so that an absent key still appears in the list of expected
        // fields.
        m_known.emplace_back(name);
        const std::string alias = kebab_case(name);
        const auto direct = m_object.find(std::string(name));
        // For a one-word key such as "pubkey" both spellings are the same; without this test a
        // single occurrence would be found twice and reported as a duplicate.
        const auto other = alias == name ? m_object.end() : m_object.find(alias);
        if (direct != m_object.end() && other != m_object.end())
            return fail("duplicate field `" + std::string(name) + "`" + m_where);
        if (direct != m_object.end())
            return &*direct;
        if (other != m_object.end())
            return &*other;
        // A null pointer means the key is absent. A key given as JSON null yields a valid pointer
        // to a null value instead, so callers test for the two separately.
        return nullptr;
    }

    // Fails on the first key that no take() asked for.
    Result<> finish() const
    {
        for (const auto& [key, value] : m_object.items()) {
            bool known = false;
            for (const auto& name : m_known)
                known = known || key == name || key == kebab_case(name);
            // With a key `foo` in the nested object the text reads: unknown field `foo` in
            // `windows`, expected one of `installMode`, `installerArgs`.
            if (!known) {
                std::string expected;
                for (const auto& name : m_known)
                    expected += (expected.empty() ? "`" : ", `") + name + "`";
                std::string message = "unknown field `";
                message.append(key).append("`").append(m_where).append(", expected one of ").append(expected);
                return fail(std::move(message));
            }
        }
        return {};
    }

private:
    const Json& m_object;
    // Added to error texts after the key; empty for the top-level object.
    std::string m_where;
    // Camel-case names in the order of the take() calls.
    std::vector<std::string> m_known;
};

std::unexpected<Error> wrong_type(std::string_view name, std::string_view expected)
{
    return fail("invalid type for `" + std::string(name) + "`: expected " + std::string(expected));
}

// Absent and null both give an empty optional, which keeps "not set" apart from an explicit false
// for the two settings that are stored as optionals.
Result<std::optional<bool>> read_bool(ObjectReader& reader, std::string_view name)
{
    auto value = reader.take(name);
    if (!value)
        return fail(value.error());
    if (!*value || (*value)->is_null())
        return std::optional<bool> {};
    if (!(*value)->is_boolean())
        return wrong_type(name, "a boolean");
    return std::optional<bool>((*value)->get<bool>());
}

// Absent or null gives an empty list; a single element that is not a string refuses the whole
// list.
Result<std::vector<std::string>> read_strings(const Json* value, std::string_view name)
{
    std::vector<std::string> out;
    if (!value || value->is_null())
        return out;
    if (!value->is_array())
        return wrong_type(name, "a list of strings");
    for (const auto& element : *value) {
        if (!element.is_string())
            return wrong_type(name, "a list of strings");
        out.push_back(element.get<std::string>());
    }
    return out;
}

// The comparison is exact, so "Quiet" with a capital is refused.
Result<InstallMode> read_install_mode(const Json& value)
{
    if (!value.is_string())
        return wrong_type("installMode", "a string");
    const auto text = value.get<std::string>();
    if (text == "basicUi")
        return InstallMode::BasicUi;
    if (text == "quiet")
        return InstallMode::Quiet;
    if (text == "passive")
        return InstallMode::Passive;
    return fail("unknown variant `" + text + "` for `installMode`, expected one of `basicUi`, `quiet`, `passive`");
}

// Writes straight into `out`. Without a `windows` object nothing is touched and the defaults of
// UpdaterSettings stand.
Result<> read_windows(const Json* value, UpdaterSettings& out)
{
    if (!value || value->is_null())
        return {};
    if (!value->is_object())
        return wrong_type("windows", "an object");
    ObjectReader reader(*value, " in `windows`");
    auto mode = reader.take("installMode");
    if (!mode)
        return fail(mode.error());
    // A null mode counts as not given and leaves the default, Passive.
    if (*mode && !(*mode)->is_null()) {
        auto parsed = read_install_mode(**mode);
        if (!parsed)
            return fail(parsed.error());
        out.install_mode = *parsed;
    }
    auto args = reader.take("installerArgs");
    if (!args)
        return fail(args.error());
    auto list = read_strings(*args, "installerArgs");
    if (!list)
        return fail(list.error());
    out.installer_args = std::move(*list);
    return reader.finish();
}

} // namespace

Result<UpdaterSettings> parse_updater_settings(std::string_view json_text)
{
    Json root;
    try {
        // The parser throws on malformed text; the exception ends here, so the caller sees an
        // ordinary error.
        root = Json::parse(json_text);
    } catch (const Json::exception& e) {
        return fail(std::string("the updater settings are not JSON: ") + e.what());
    }
    if (!root.is_object())
        return fail("invalid type for the updater settings: expected an object");

    UpdaterSettings out;
    ObjectReader reader(root, "");

    auto endpoints = reader.take("endpoints");
    if (!endpoints)
        return fail(endpoints.error());
    auto endpoint_texts = read_strings(*endpoints, "endpoints");
    if (!endpoint_texts)
        return fail(endpoint_texts.error());

    auto pubkey = reader.take("pubkey");
    if (!pubkey)
        return fail(pubkey.error());
    // The one required key. JSON null is not absence, so it falls through to the type error below.
    if (!*pubkey)
        return fail("missing field `pubkey`");
    if (!(*pubkey)->is_string())
        return wrong_type("pubkey", "a string");
    out.pubkey = (*pubkey)->get<std::string>();

    auto windows = reader.take("windows");
    if (!windows)
        return fail(windows.error());
    if (auto read = read_windows(*windows, out); !read)
        return fail(read.error());

    // Pairs each switch with the field it sets, so that one loop reads them all; absent or null
    // turns a switch off.
    const std::array<std::pair<std::string_view, bool*>, 3> switches { {
        { "dangerousInsecureTransportProtocol", &out.dangerous_insecure_transport_protocol },
        { "dangerousAcceptInvalidCerts", &out.dangerous_accept_invalid_certs },
        { "dangerousAcceptInvalidHostnames", &out.dangerous_accept_invalid_hostnames },
    } };
    for (const auto& [name, slot] : switches) {
        auto value = read_bool(reader, name);
        if (!value)
            return fail(value.error());
        *slot = value->value_or(false);
    }
    auto require_signed = read_bool(reader, "requireSignedVersion");
    if (!require_signed)
        return fail(require_signed.error());
    out.require_signed_version = *require_signed;
    auto downgrades = read_bool(reader, "allowDowngrades");
    if (!downgrades)
        return fail(downgrades.error());
    out.allow_downgrades = *downgrades;

    // An unknown key is therefore reported before an unacceptable endpoint address.
    if (auto finished = reader.finish(); !finished)
        return fail(finished.error());

    // Checked last: whether an http address is acceptable depends on a switch.
    for (const auto& text : *endpoint_texts) {
        auto url = Url::parse(text);
        if (!url)
            return fail("invalid value for `endpoints`: " + url.error().message());
        // The switch lifts the whole scheme test, so it is not limited to http.
        if (url->scheme() != "https" && !out.dangerous_insecure_transport_protocol)
            return fail("The configured updater endpoint must use a secure protocol like `https`.");
        out.endpoints.push_back(url->href());
    }
    return out;
}

} // namespace ferlix::plugins
