/*
 * Turns a hand-over into one length-prefixed message and rebuilds it from pieces of any size.
 * encode_handover builds the whole message at once; on the other side feed gathers the header,
 * checks it, gathers the promised payload and lets parse_payload cut it into fields. Complete and
 * Invalid are end states, though further bytes turn Complete into Invalid.
 */
#include "plugins/single_instance/handover.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace ferlix::plugins {

namespace {

constexpr std::string_view MAGIC = "FXH1";
constexpr std::size_t HEADER_SIZE = 8;

void put_u32(std::string& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xff));
}

std::uint32_t get_u32(std::string_view bytes)
{
    std::uint32_t value = 0;
    // Starts at the highest byte: 02 01 00 00 gives 258. The cast to unsigned char keeps bytes
    // from 0x80 up from becoming negative.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    return value;
}

} // namespace

Result<std::string> encode_handover(const Handover& handover)
{
    std::size_t payload = 4 + handover.cwd.size();
    for (const auto& arg : handover.args)
        payload += 4 + arg.size();
    // A directory of 2 bytes and arguments of 1 and 2 bytes give 6 + 5 + 6 = 17. The cap also
    // keeps the 32-bit casts below from cutting a size.
    if (payload > MAX_HANDOVER_PAYLOAD)
        return fail("the command line is too long to hand over to the running instance");

    std::string out;
    out.reserve(HEADER_SIZE + payload);
    out.append(MAGIC);
    put_u32(out, static_cast<std::uint32_t>(payload));
    put_u32(out, static_cast<std::uint32_t>(handover.cwd.size()));
    out.append(handover.cwd);
    for (const auto& arg : handover.args) {
        put_u32(out, static_cast<std::uint32_t>(arg.size()));
        out.append(arg);
    }
    return out;
}

HandoverReader::State HandoverReader::feed(std::string_view bytes)
{
    if (m_state != State::NeedMore)
        return m_state = bytes.empty() ? m_state : State::Invalid;

    // Never buffer more than the header promised, so a peer cannot make the
    // buffer grow past the cap.
    const std::size_t wanted = m_have_header ? HEADER_SIZE + m_payload_size : HEADER_SIZE;
    const std::size_t take = std::min(bytes.size(), wanted - m_buffer.size());
    m_buffer.append(bytes.substr(0, take));
    bytes.remove_prefix(take);

    if (!m_have_header) {
        if (m_buffer.size() < HEADER_SIZE)
            return m_state;
        if (std::string_view(m_buffer).substr(0, 4) != MAGIC)
            return m_state = State::Invalid;
        m_payload_size = get_u32(std::string_view(m_buffer).substr(4, 4));
        // A payload holds at least the directory's length field, 4 bytes even when the directory
        // is empty.
        if (m_payload_size < 4 || m_payload_size > MAX_HANDOVER_PAYLOAD)
            return m_state = State::Invalid;
        m_have_header = true;
        m_buffer.reserve(HEADER_SIZE + m_payload_size);
        // Bytes beyond the header belong to the payload. m_have_header is now set, so this goes
        // one level deep at most.
        return feed(bytes);
    }
    if (m_buffer.size() < HEADER_SIZE + m_payload_size)
        return m_state;
    m_state = parse_payload();
    if (m_state == State::Complete && !bytes.empty())
        m_state = State::Invalid;
    return m_state;
}

HandoverReader::State HandoverReader::parse_payload()
{
    std::string_view rest = std::string_view(m_buffer).substr(HEADER_SIZE);
    std::vector<std::string> fields;
    while (!rest.empty()) {
        if (rest.size() < 4)
            return State::Invalid;
        const std::size_t length = get_u32(rest);
        rest.remove_prefix(4);
        if (length > rest.size())
            return State::Invalid;
        fields.emplace_back(rest.substr(0, length));
        rest.remove_prefix(length);
    }
    // The payload size is at least 4, so the loop ran and there is a cwd.
    m_handover.cwd = std::move(fields.front());
    m_handover.args.assign(std::make_move_iterator(fields.begin() + 1), std::make_move_iterator(fields.end()));
    // The fields are copies, so the buffer can go; swapping frees its memory, which clear need not
    // do.
    std::string().swap(m_buffer);
    return State::Complete;
}

} // namespace ferlix::plugins
