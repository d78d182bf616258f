#pragma once
// A strict, streaming reader of one JSON text (RFC 8259): no byte order mark,
// no comments, no trailing commas, only whitespace after the value. It hands
// the values to a sink as events in document order and keeps no tree, so
// nesting depth costs one bit per open level and never recursion.
// Duplicate object keys are syntax, not errors: records reject them where
// their own rules say so.

#include "base/error.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ferlix::shell {

enum class JsonEventKind {
    Null,
    Boolean,
    Unsigned, // a non-negative integer that fits 64 bits
    Signed, // an integer written with '-' that fits 64 bits ("-0" included)
    Float, // a fraction, an exponent, or an integer too large for 64 bits
    String,
    Key,
    ObjectStart,
    ObjectEnd,
    ArrayStart,
    ArrayEnd,
};

struct JsonEvent {
    JsonEventKind kind = JsonEventKind::Null;
    bool boolean = false;
    uint64_t unsigned_value = 0;
    int64_t signed_value = 0;
    double float_value = 0;
    // String and Key: the unescaped UTF-8 text. Float: the number as written.
    // Valid only during the call that receives the event.
    std::string_view text {};
};

// A short description of the event's value for error texts: "null",
// "integer `5`", "string \"x\"", "object"...
std::string describe(const JsonEvent& event);

class JsonSink {
public:
    virtual ~JsonSink() = default;
    // An error stops the reading; read_json appends where the event's token
    // begins.
    virtual Result<void> on_event(const JsonEvent& event) = 0;
};

// Reads `text` and feeds its events to `sink`. Errors, the sink's and the
// syntax's alike, end with " at line L column C" (both from 1, the column
// counted in characters).
Result<void> read_json(std::string_view text, JsonSink& sink);

// Reads one value from its events, starting at its first event.
class JsonValueReader {
public:
    virtual ~JsonValueReader() = default;
    // Takes the next event of the value; true once the value's last event has
    // been taken, after which the reader is fed nothing more.
    virtual Result<bool> feed(const JsonEvent& event) = 0;
};

// Skips one value of any kind and depth.
class JsonSkipReader final : public JsonValueReader {
public:
    Result<bool> feed(const JsonEvent& event) override;

private:
    uint64_t m_depth = 0;
};

// Runs `reader` on the top-level value of `text`.
Result<void> read_json_value(std::string_view text, JsonValueReader& reader);

struct TextPosition {
    size_t line = 1;
    size_t column = 1;
};

// Line and column of byte `offset` of `text` (an offset past the end means
// just after the last character).
TextPosition text_position(std::string_view text, size_t offset);

} // namespace ferlix::shell
