#pragma once
// The hand-over a second launch sends to the first instance: its working
// directory and all its arguments, as bytes. The wire form is the magic
// "FXH1", a 32-bit little-endian payload length, then one field per text
// (the directory first), each a 32-bit little-endian length and its bytes.

#include "base/error.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ferlix::plugins {

struct Handover {
    std::string cwd;
    std::vector<std::string> args;

    bool operator==(const Handover&) const = default;
};

// Far above what a command line can hold; bounds what a peer makes us buffer.
inline constexpr std::size_t MAX_HANDOVER_PAYLOAD = 4 * 1024 * 1024;

// The first instance's one-byte replies.
inline constexpr char HANDOVER_TAKEN = 'A'; // the callback has run
inline constexpr char HANDOVER_ENDING = 'E'; // the instance is ending; take the lock after it

// Fails when the hand-over is larger than MAX_HANDOVER_PAYLOAD.
Result<std::string> encode_handover(const Handover& handover);

// Decodes a hand-over fed in pieces as they arrive. Anything malformed, over
// the size cap or followed by more bytes turns the reader Invalid for good.
class HandoverReader {
public:
    enum class State { NeedMore, Complete, Invalid };

    State feed(std::string_view bytes);
    State state() const { return m_state; }
    // Complete only: the decoded hand-over (once).
    Handover take() { return std::move(m_handover); }

private:
    State parse_payload();

    State m_state { State::NeedMore };
    std::string m_buffer;
    std::size_t m_payload_size { 0 };
    bool m_have_header { false };
    Handover m_handover;
};

} // namespace ferlix::plugins
