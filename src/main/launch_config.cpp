/*
 * Turns JSON text into launch settings by feeding parser events to small readers, each of which
 * handles one value and answers true once that value is complete. A reader of an object or array
 * passes events on to the child reader in m_member until the child is done, then takes the next
 * event itself. The readers write straight into fields they hold by reference, so the record being
 * filled must outlive them. The first error ends the parse and travels up through the levels, and
 * loading from disk puts the file path in front of it.
 */
#include "main/launch_config.h"

#include "base/json_string.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <system_error>

namespace ferlix::shell {
namespace {

constexpr std::string_view LAUNCH_CONFIG = "struct LaunchConfig";
constexpr std::string_view UPDATES_CONFIG = "struct UpdatesConfig";
// This order is shared by the flags in m_seen, the case numbers in field_reader and the positions
// in the array form, so a moved or inserted name needs the same change there. The mandatory names
// must stay in front, because REQUIRED_FIELDS counts from the start.
constexpr std::array<std::string_view, 5> LAUNCH_FIELDS = { "host", "port", "seedRecipe", "updates", "legacyAgents" };
constexpr size_t REQUIRED_FIELDS = 2;

std::unexpected<Error> invalid_type(const JsonEvent& event, std::string_view expected)
{
    return fail("invalid type: " + describe(event) + ", expected " + std::string(expected));
}

std::unexpected<Error> duplicate_field(std::string_view key)
{
    return fail("duplicate field `" + std::string(key) + "`");
}

// Refuses null as well, so a member read through this class may be left out where it is optional,
// but may not be set to null.
class StringReader final : public JsonValueReader {
public:
    explicit StringReader(std::string& out)
        : m_out(out)
    {
    }

    Result<bool> feed(const JsonEvent& event) override
    {
        if (event.kind != JsonEventKind::String)
            return invalid_type(event, "a string");
        m_out.assign(event.text);
        return true;
    }

private:
    std::string& m_out;
};

class OptionalStringReader final : public JsonValueReader {
public:
    explicit OptionalStringReader(std::optional<std::string>& out)
        : m_out(out)
    {
    }

    Result<bool> feed(const JsonEvent& event) override
    {
        // Null leaves the optional without a value, while an empty string counts as a value that
        // is present.
        if (event.kind == JsonEventKind::Null)
            m_out.reset();
        else if (event.kind == JsonEventKind::String)
            m_out.emplace(event.text);
        else
            return invalid_type(event, "a string or null");
        return true;
    }

private:
    std::optional<std::string>& m_out;
};

class PortReader final : public JsonValueReader {
public:
    explicit PortReader(uint16_t& out)
        : m_out(out)
    {
    }

    Result<bool> feed(const JsonEvent& event) override
    {
        static constexpr std::string_view EXPECTED = "an integer from 0 to 65535";
        switch (event.kind) {
        case JsonEventKind::Unsigned:
            // The range is tested before the cast, which would otherwise wrap: 65536 would become
            // port 0. Zero itself is accepted.
            if (event.unsigned_value > UINT16_MAX)
                return fail("invalid value: " + describe(event) + ", expected " + std::string(EXPECTED));
            m_out = static_cast<uint16_t>(event.unsigned_value);
            return true;
        case JsonEventKind::Signed:
            // Only "-0" reaches here without being negative.
            if (event.signed_value != 0)
                return fail("invalid value: " + describe(event) + ", expected " + std::string(EXPECTED));
            m_out = 0;
            return true;
        case JsonEventKind::Float:
            // An integer beyond 64 bits arrives as a float; it is still an
            // integer, only out of range.
            if (event.text.find_first_of(".eE") == std::string_view::npos)
                return fail(
                    "invalid value: integer `" + std::string(event.text) + "`, expected " + std::string(EXPECTED));
            // A point or exponent makes the type wrong even when the value is whole, so 80.0 and
            // 8e1 are refused here.
            return invalid_type(event, EXPECTED);
        default: return invalid_type(event, EXPECTED);
        }
    }

private:
    uint16_t& m_out;
};

class StringListReader final : public JsonValueReader {
public:
    explicit StringListReader(std::vector<std::string>& out)
        : m_out(out)
    {
    }

    Result<bool> feed(const JsonEvent& event) override
    {
        // The first event must open the array, and it empties the list so that old entries do not
        // mix with the new ones. The events after it are the elements, up to the closing one.
        if (!m_open) {
            if (event.kind != JsonEventKind::ArrayStart)
                return invalid_type(event, "an array of strings");
            m_open = true;
            m_out.clear();
            return false;
        }
        // A nested array is refused at its opening event below, so this end can belong to no other
        // array than the list itself.
        if (event.kind == JsonEventKind::ArrayEnd)
            return true;
        if (event.kind != JsonEventKind::String)
            return invalid_type(event, "a string");
        m_out.emplace_back(event.text);
        return false;
    }

private:
    std::vector<std::string>& m_out;
    bool m_open = false;
};

// Feeds `event` to the member being read, dropping the member once it is
// complete.
Result<void> feed_member(std::unique_ptr<JsonValueReader>& member, const JsonEvent& event)
{
    // The member must not be null on entry. A string or number is complete after one event, so the
    // pointer is empty again on return; callers take an empty pointer as the sign that the next
    // event is their own.
    auto done = member->feed(event);
    if (!done)
        return fail(done.error());
    if (*done)
        member.reset();
    return {};
}

// Accepts the record as an object or as an array. The first event fixes m_form, and from then on
// events go either to the open child or to the handler for that form.
class LaunchConfigReader final : public JsonValueReader {
public:
    // The seed recipe is the one optional field whose default is not an empty value, so it is set
    // before any event arrives. Host and port need no default, since a parse without them fails.
    LaunchConfigReader() { m_config.seed_recipe = DEFAULT_SEED_RECIPE; }

    Result<bool> feed(const JsonEvent& event) override
    {
        // This test must come before the switch: while a child is open, a closing event may end
        // the child's own object or array and must not be taken as the end of the record. A
        // finished child does not finish the record, hence false.
        if (m_member) {
            if (auto fed = feed_member(m_member, event); !fed)
                return fail(fed.error());
            return false;
        }
        switch (m_form) {
        case Form::Start:
            if (event.kind == JsonEventKind::ObjectStart)
                m_form = Form::Object;
            else if (event.kind == JsonEventKind::ArrayStart)
                m_form = Form::Array;
            else
                return invalid_type(event, LAUNCH_CONFIG);
            return false;
        case Form::Object: return feed_object(event);
        case Form::Array: return feed_array(event);
        }
        return false;
    }

    // Empties the reader, so call it once, after the parse has succeeded.
    LaunchConfig take() { return std::move(m_config); }

private:
    enum class Form { Start, Object, Array };

    Result<bool> feed_object(const JsonEvent& event)
    {
        // With no child open, an event in this form is either a key or the closing brace. The
        // fields are checked in list order, so an empty object reports the missing host and says
        // nothing of the port.
        if (event.kind == JsonEventKind::ObjectEnd) {
            for (size_t i = 0; i < REQUIRED_FIELDS; ++i) {
                if (!m_seen[i])
                    return fail("missing field `" + std::string(LAUNCH_FIELDS[i]) + "`");
            }
            return true;
        }
        // Keys compare byte for byte: "Host" is just another unknown member.
        for (size_t i = 0; i < LAUNCH_FIELDS.size(); ++i) {
            if (event.text == LAUNCH_FIELDS[i]) {
                if (m_seen[i])
                    return duplicate_field(event.text);
                m_seen[i] = true;
                m_member = field_reader(i);
                return false;
            }
        }
        // An unknown key still needs a reader for its value; without one, the value's events would
        // come back here and be compared as keys. No flag is set for it, so repeating an unknown
        // key is no error.
        m_member = std::make_unique<JsonSkipReader>();
        return false;
    }

    Result<bool> feed_array(const JsonEvent& event)
    {
        if (event.kind == JsonEventKind::ArrayEnd) {
            // One element is too few, while two, three or four are enough and leave the remaining
            // fields at their defaults.
            if (m_elements < REQUIRED_FIELDS)
                return fail("invalid length " + std::to_string(m_elements) + ", expected " + std::string(LAUNCH_CONFIG)
                    + " with 5 elements");
            return true;
        }
        // This must be tested before field_reader is called, because its default case would hand a
        // sixth value to the legacy agents list.
        if (m_elements == LAUNCH_FIELDS.size())
            return fail(
                "invalid length: more than 5 elements, expected " + std::string(LAUNCH_CONFIG) + " with 5 elements");
        // An array has no keys, so this event already belongs to the element's value and has to be
        // fed at once. A plain string completes the child here; an object or array leaves it open
        // for the following calls of feed.
        m_member = field_reader(m_elements++);
        if (auto fed = feed_member(m_member, event); !fed)
            return fail(fed.error());
        return false;
    }

    // The reader returned refers into m_config and must not outlive this object. The default case
    // stands for index 4; both callers keep the index below 5.
    std::unique_ptr<JsonValueReader> field_reader(size_t field)
    {
        switch (field) {
        case 0: return std::make_unique<StringReader>(m_config.host);
        case 1: return std::make_unique<PortReader>(m_config.port);
        case 2: return std::make_unique<StringReader>(m_config.seed_recipe);
        case 3: return std::make_unique<UpdatesConfigReader>(m_config.updates);
        default: return std::make_unique<StringListReader>(m_config.legacy_agents);
        }
    }

    LaunchConfig m_config;
    Form m_form = Form::Start;
    // The reader of the value in progress; null between values.
    std::unique_ptr<JsonValueReader> m_member;
    // Indexed like LAUNCH_FIELDS and used by the object form, as m_elements is by the array form.
    std::array<bool, LAUNCH_FIELDS.size()> m_seen {};
    size_t m_elements = 0;
};

std::string os_error_text(int code)
{
    std::string text = std::system_category().message(code);
    // Trailing white space, such as a line break, would split the message before the code that is
    // appended. The cast is needed because isspace is undefined for negative char values.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text + " (os error " + std::to_string(code) + ")";
}

Error file_error(std::string_view what, const std::filesystem::path& path, int code)
{
    // Zero means the stream failed without setting errno. The text for code 0 describes success
    // and would mislead as a reason.
    if (code == 0)
        return Error(std::string(what) + " " + path.string());
    return Error(std::string(what) + " " + path.string() + ": " + os_error_text(code), code);
}

Result<std::string> read_utf8_file(const std::filesystem::path& path)
{
    // Cleared first, so that a value left by some earlier call is not reported as the cause of
    // this failure.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail(file_error("cannot open", path, errno));
    std::string text;
    char buffer[16384];
    while (in) {
        errno = 0;
        in.read(buffer, sizeof buffer);
        // The last read usually comes up short and puts the stream in a failed state, yet its
        // bytes count. A file of 20000 bytes gives 16384 and then 3616.
        text.append(buffer, static_cast<size_t>(in.gcount()));
    }
    // Reaching the end of the file also sets the fail bit, so the bad bit is what tells a real
    // read error from a normal finish.
    if (in.bad())
        return fail(file_error("cannot read", path, errno));
    if (!is_valid_utf8(text))
        return fail(path.string() + ": stream did not contain valid UTF-8");
    return text;
}

} // namespace

// The target is left untouched until the first event has been accepted as an object or array.
UpdatesConfigReader::UpdatesConfigReader(UpdatesConfig& out)
    : m_out(out)
{
}

Result<bool> UpdatesConfigReader::feed(const JsonEvent& event)
{
    if (m_member) {
        if (auto fed = feed_member(m_member, event); !fed)
            return fail(fed.error());
        return false;
    }
    switch (m_form) {
    case Form::Start:
        if (event.kind == JsonEventKind::ObjectStart)
            m_form = Form::Object;
        else if (event.kind == JsonEventKind::ArrayStart)
            m_form = Form::Array;
        else
            return invalid_type(event, UPDATES_CONFIG);
        // A present value, even an empty one, brings the default channel.
        m_out = UpdatesConfig { .endpoint = std::nullopt, .channel = std::string(DEFAULT_CHANNEL) };
        return false;
    case Form::Object:
        // No key is mandatory, so an empty object ends here with no endpoint and the default
        // channel.
        if (event.kind == JsonEventKind::ObjectEnd)
            return true;
        if (event.text == "endpoint") {
            if (m_has_endpoint)
                return duplicate_field(event.text);
            m_has_endpoint = true;
            m_member = std::make_unique<OptionalStringReader>(m_out.endpoint);
        } else if (event.text == "channel") {
            if (m_has_channel)
                return duplicate_field(event.text);
            m_has_channel = true;
            m_member = std::make_unique<StringReader>(m_out.channel);
        } else {
            m_member = std::make_unique<JsonSkipReader>();
        }
        return false;
    case Form::Array:
        if (event.kind == JsonEventKind::ArrayEnd)
            return true;
        if (m_elements == 2)
            return fail("invalid length: more than 2 elements, expected " + std::string(UPDATES_CONFIG)
                + " with at most 2 elements");
        // The test sees the count before the increment, so the first element goes to the endpoint
        // and the second to the channel: [null, "beta"] gives no endpoint and the channel beta.
        if (m_elements++ == 0)
            m_member = std::make_unique<OptionalStringReader>(m_out.endpoint);
        else
            m_member = std::make_unique<StringReader>(m_out.channel);
        if (auto fed = feed_member(m_member, event); !fed)
            return fail(fed.error());
        return false;
    }
    return false;
}

Result<UpdatesConfig> read_updates_config(std::string_view json_text)
{
    UpdatesConfig config;
    UpdatesConfigReader reader(config);
    if (auto read = read_json_value(json_text, reader); !read)
        return fail(read.error());
    return config;
}

LaunchConfig default_launch_config()
{
    // Equal to what parsing gives for a text that holds just this host and port.
    return LaunchConfig {
        .host = std::string(DEFAULT_HOST),
        .port = DEFAULT_PORT,
        .seed_recipe = std::string(DEFAULT_SEED_RECIPE),
        .updates = {},
        .legacy_agents = {},
    };
}

LaunchConfig clone_launch_config(const LaunchConfig& config)
{
    // The record owns all its texts, so a copy shares nothing.
    return config;
}

Result<LaunchConfig> parse_launch_config(std::string_view json_text)
{
    LaunchConfigReader reader;
    if (auto read = read_json_value(json_text, reader); !read)
        return fail(read.error());
    return reader.take();
}

Result<LaunchConfig> load_launch_config(const std::vector<std::filesystem::path>& base_dirs)
{
    for (const auto& base : base_dirs) {
        for (const auto& candidate : { base / "resources" / "launch.json", base / "launch.json" }) {
            std::error_code ec;
            // With an error code passed in, a failed examination returns false instead of
            // throwing, so such a candidate is skipped like a missing one.
            if (!std::filesystem::is_regular_file(candidate, ec))
                continue;
            auto text = read_utf8_file(candidate);
            if (!text)
                return fail(text.error());
            auto config = parse_launch_config(*text);
            // Parse errors do not know which file they came from, so the path is added here;
            // errors from read_utf8_file already name it.
            if (!config)
                return fail(config.error().with_prefix(candidate.string() + ": "));
            return config;
        }
    }
    // An empty list of base directories ends here too.
    return default_launch_config();
}

} // namespace ferlix::shell
