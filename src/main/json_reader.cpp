#include "main/json_reader.h"

#include "base/json_string.h"

#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>

namespace ferlix::shell {
namespace {

// The parser reports no positions to its SAX callbacks, so the input is fed
// through an iterator that publishes how far the lexer has read. At each
// callback the token just scanned ends there (numbers: one character of
// look-ahead later), which is enough to find where it begins.
class TrackingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackingIterator() = default;
    TrackingIterator(const char* at, const char** read)
        : m_at(at)
        , m_read(read)
    {
    }

    reference operator*() const { return *m_at; }
    TrackingIterator& operator++()
    {
        ++m_at;
        if (m_read)
            *m_read = m_at;
        return *this;
    }
    TrackingIterator operator++(int)
    {
        auto before = *this;
        ++*this;
        return before;
    }
    bool operator==(const TrackingIterator& other) const { return m_at == other.m_at; }

private:
    const char* m_at = nullptr;
    const char** m_read = nullptr;
};

bool is_number_char(char c)
{
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Where the token of an event that ended reading at byte `read` begins.
size_t token_start(std::string_view text, const JsonEvent& event, size_t read)
{
    switch (event.kind) {
    case JsonEventKind::Null: return read - 4;
    case JsonEventKind::Boolean: return event.boolean ? read - 4 : read - 5;
    case JsonEventKind::Unsigned:
    case JsonEventKind::Signed:
    case JsonEventKind::Float: {
        // The look-ahead is never part of the number; the character before
        // the number never belongs to one either.
        size_t at = read;
        if (at > 0 && !is_number_char(text[at - 1]))
            --at;
        while (at > 0 && is_number_char(text[at - 1]))
            --at;
        return at;
    }
    case JsonEventKind::String:
    case JsonEventKind::Key: {
        // Inside a string every quotation mark follows an odd run of
        // backslashes; the opening one follows an even run.
        size_t at = read - 1;
        while (at > 0) {
            --at;
            if (text[at] != '"')
                continue;
            size_t slashes = 0;
            while (slashes < at && text[at - 1 - slashes] == '\\')
                ++slashes;
            if (slashes % 2 == 0)
                return at;
        }
        return at;
    }
    case JsonEventKind::ObjectStart:
    case JsonEventKind::ObjectEnd:
    case JsonEventKind::ArrayStart:
    case JsonEventKind::ArrayEnd: return read - 1;
    }
    return read;
}

std::string at_position(const std::string& message, std::string_view text, size_t offset)
{
    const auto where = text_position(text, offset);
    return message + " at line " + std::to_string(where.line) + " column " + std::to_string(where.column);
}

// The library's texts begin with its exception id and its own position, and
// quote the raw bytes around the fault ("last read: '...'"), which need not be
// UTF-8; the id goes, and our position replaces the rest.
std::string syntax_message(const nlohmann::json::exception& ex)
{
    std::string_view what = ex.what();
    if (const auto id_end = what.find("] "); what.starts_with("[json.exception.") && id_end != what.npos)
        what.remove_prefix(id_end + 2);
    if (what.starts_with("parse error")) {
        if (const auto colon = what.find(": "); colon != what.npos)
            what.remove_prefix(colon + 2);
    }
    std::string message(what);
    if (const auto quoted = message.find("; last read: '"); quoted != message.npos) {
        // The expectation, when there is one, follows the quoted bytes.
        const auto expected = message.rfind("'; expected ");
        const std::string tail = expected != message.npos && expected > quoted ? message.substr(expected + 1) : "";
        message.erase(quoted);
        message += tail;
    }
    return message;
}

class SaxAdapter {
public:
    SaxAdapter(std::string_view text, JsonSink& sink)
        : m_text(text)
        , m_sink(sink)
        , m_read(text.data())
    {
    }

    const char** read_cursor() { return &m_read; }
    std::optional<Error>& error() { return m_error; }

    bool null() { return emit({ .kind = JsonEventKind::Null }); }
    bool boolean(bool value) { return emit({ .kind = JsonEventKind::Boolean, .boolean = value }); }
    bool number_integer(nlohmann::json::number_integer_t value)
    {
        return emit({ .kind = JsonEventKind::Signed, .signed_value = value });
    }
    bool number_unsigned(nlohmann::json::number_unsigned_t value)
    {
        return emit({ .kind = JsonEventKind::Unsigned, .unsigned_value = value });
    }
    bool number_float(nlohmann::json::number_float_t value, const std::string& written)
    {
        return emit({ .kind = JsonEventKind::Float, .float_value = value, .text = written });
    }
    bool string(std::string& value) { return emit({ .kind = JsonEventKind::String, .text = value }); }
    bool binary(nlohmann::json::binary_t&) { return false; }
    bool start_object(std::size_t) { return emit({ .kind = JsonEventKind::ObjectStart }); }
    bool key(std::string& value) { return emit({ .kind = JsonEventKind::Key, .text = value }); }
    bool end_object() { return emit({ .kind = JsonEventKind::ObjectEnd }); }
    bool start_array(std::size_t) { return emit({ .kind = JsonEventKind::ArrayStart }); }
    bool end_array() { return emit({ .kind = JsonEventKind::ArrayEnd }); }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& ex)
    {
        // `position` counts the characters read, the offending one included.
        const size_t offset = std::min(position > 0 ? position - 1 : 0, m_text.size());
        std::string message = offset < m_text.size() && m_text[offset] == '\0'
            ? std::string("syntax error - unexpected NUL character")
            : syntax_message(ex);
        m_error = Error(at_position(message, m_text, offset));
        return false;
    }

private:
    bool emit(const JsonEvent& event)
    {
        auto result = m_sink.on_event(event);
        if (result)
            return true;
        const auto read = static_cast<size_t>(m_read - m_text.data());
        m_error = Error(at_position(result.error().message(), m_text, token_start(m_text, event, read)));
        return false;
    }

    std::string_view m_text;
    JsonSink& m_sink;
    const char* m_read;
    std::optional<Error> m_error;
};

class ValueSink final : public JsonSink {
public:
    explicit ValueSink(JsonValueReader& reader)
        : m_reader(reader)
    {
    }

    Result<void> on_event(const JsonEvent& event) override
    {
        auto done = m_reader.feed(event);
        if (!done)
            return fail(done.error());
        return {};
    }

private:
    JsonValueReader& m_reader;
};

} // namespace

std::string describe(const JsonEvent& event)
{
    switch (event.kind) {
    case JsonEventKind::Null: return "null";
    case JsonEventKind::Boolean: return event.boolean ? "boolean `true`" : "boolean `false`";
    case JsonEventKind::Unsigned: return "integer `" + std::to_string(event.unsigned_value) + "`";
    case JsonEventKind::Signed: return "integer `" + std::to_string(event.signed_value) + "`";
    case JsonEventKind::Float: return "number `" + std::string(event.text) + "`";
    case JsonEventKind::String: return "string " + json_string(event.text);
    case JsonEventKind::Key: return "key " + json_string(event.text);
    case JsonEventKind::ObjectStart: return "object";
    case JsonEventKind::ObjectEnd: return "end of object";
    case JsonEventKind::ArrayStart: return "array";
    case JsonEventKind::ArrayEnd: return "end of array";
    }
    return "value";
}

Result<void> read_json(std::string_view text, JsonSink& sink)
{
    // The library skips a leading byte order mark; JSON texts exchanged
    // between systems must not carry one (RFC 8259, 8.1).
    if (text.starts_with("\xEF\xBB\xBF"))
        return fail(at_position("byte order mark before the JSON text", text, 0));

    SaxAdapter adapter(text, sink);
    // Iterated up to `last`, so no terminator is needed.
    const TrackingIterator first(
        text.data(), adapter.read_cursor()); // NOLINT(bugprone-suspicious-stringview-data-usage)
    const TrackingIterator last(text.data() + text.size(), nullptr);
    const bool ok = nlohmann::json::sax_parse(first, last, &adapter);
    if (adapter.error())
        return fail(std::move(*adapter.error()));
    if (!ok)
        return fail(at_position("unreadable JSON text", text, text.size()));

    // The library takes a NUL character for the end of the input, so a value
    // followed by one parses; whatever follows is still not whitespace.
    if (const void* nul = std::memchr(text.data(), '\0', text.size()))
        return fail(at_position("trailing characters after the JSON value", text,
            static_cast<size_t>(static_cast<const char*>(nul) - text.data())));
    return {};
}

Result<bool> JsonSkipReader::feed(const JsonEvent& event)
{
    switch (event.kind) {
    case JsonEventKind::ObjectStart:
    case JsonEventKind::ArrayStart: ++m_depth; break;
    case JsonEventKind::ObjectEnd:
    case JsonEventKind::ArrayEnd: --m_depth; break;
    default: break;
    }
    return m_depth == 0;
}

Result<void> read_json_value(std::string_view text, JsonValueReader& reader)
{
    ValueSink sink(reader);
    return read_json(text, sink);
}

TextPosition text_position(std::string_view text, size_t offset)
{
    offset = std::min(offset, text.size());
    TextPosition where;
    for (size_t i = 0; i < offset; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++where.line;
            where.column = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++where.column;
        }
    }
    return where;
}

} // namespace ferlix::shell
