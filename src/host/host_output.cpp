#include "host/host_output.h"

#include "base/json_string.h"

#include <cstdint>
#include <cstring>

namespace ferlix::host {

namespace {

constexpr std::string_view TOKEN_MARK = "?token=";

bool is_token_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Host output is mostly ASCII: skip it a word at a time before the full check.
bool is_valid_utf8_line(std::string_view line)
{
    std::size_t i = 0;
    for (; i + 8 <= line.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, line.data() + i, sizeof word);
        if (word & 0x8080808080808080ull)
            break;
    }
    return is_valid_utf8(line.substr(i));
}

// Bytes of an incomplete UTF-8 sequence at the end of a cut line.
std::size_t incomplete_tail(std::string_view text)
{
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const auto c = static_cast<unsigned char>(text[text.size() - back]);
        if ((c & 0xC0) == 0x80)
            continue;
        const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return need > back ? back : 0;
    }
    return 0;
}

class Pump {
public:
    Pump(SignInSender sender, std::string prefix, platform::File log)
        : m_sender(std::move(sender))
        , m_prefix(std::move(prefix))
        , m_log(std::move(log))
    {
    }

    void run(platform::File& output)
    {
        char buffer[PUMP_BUFFER_SIZE];
        for (;;) {
            auto read = output.read(buffer);
            if (!read || *read == 0)
                break;
            std::string_view chunk(buffer, *read);
            while (!chunk.empty()) {
                const void* found = std::memchr(chunk.data(), '\n', chunk.size());
                if (!found) {
                    if (!gather(chunk))
                        return;
                    break;
                }
                const auto length = static_cast<std::size_t>(static_cast<const char*>(found) - chunk.data());
                bool go_on;
                if (m_line.empty() && m_cut == 0) {
                    // The common case: the whole line lies in the buffer.
                    go_on = handle(chunk.substr(0, length), false);
                } else {
                    go_on = gather(chunk.substr(0, length)) && finish_gathered();
                }
                if (!go_on)
                    return;
                chunk.remove_prefix(length + 1);
            }
        }
        // A last line without its line feed, at the end of the stream.
        if (!m_line.empty() || m_cut != 0)
            finish_gathered();
    }

private:
    // Returns false when the pump must stop: the cut-off part of the line is
    // not UTF-8, which makes the whole line invalid.
    bool gather(std::string_view bytes)
    {
        const std::size_t room = m_line.size() < MAX_HOST_LINE ? MAX_HOST_LINE - m_line.size() : 0;
        const std::size_t kept = std::min(room, bytes.size());
        m_line.append(bytes.substr(0, kept));
        bytes.remove_prefix(kept);
        if (bytes.empty())
            return true;
        if (m_cut == 0) {
            // The head ends on a character boundary; a character split by the
            // cut is checked together with the dropped bytes.
            const std::size_t tail = incomplete_tail(m_line);
            m_dropped.assign(m_line, m_line.size() - tail, tail);
            m_line.resize(m_line.size() - tail);
            m_cut = tail;
        }
        m_cut += bytes.size();
        // Only a character still open at the end is kept between reads.
        m_dropped.append(bytes);
        const std::size_t open = incomplete_tail(m_dropped);
        if (!is_valid_utf8_line(std::string_view(m_dropped).substr(0, m_dropped.size() - open)))
            return false;
        m_dropped.erase(0, m_dropped.size() - open);
        return true;
    }

    bool finish_gathered()
    {
        const bool cut = m_cut != 0;
        // A character left open at the very end of the line is invalid too.
        const bool go_on = m_dropped.empty() && handle(m_line, cut);
        m_line.clear();
        m_dropped.clear();
        m_cut = 0;
        return go_on;
    }

    // Returns false when the pump must stop (the line is not UTF-8).
    bool handle(std::string_view line, bool cut)
    {
        if (!cut && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!is_valid_utf8_line(line))
            return false;
        // Both the token mark and the sign-in prefix hold a "?".
        const bool may_hold_token = std::memchr(line.data(), '?', line.size()) != nullptr;
        if (m_log.valid()) {
            // One append for the line and its line feed: after a restart the
            // old Host's pump may still be draining into the same log.
            if (may_hold_token && line.find(TOKEN_MARK) != std::string_view::npos) {
                m_out = redact_host_line(line);
            } else {
                m_out.assign(line);
                if (cut)
                    m_out.append(" [line cut: ").append(std::to_string(m_cut)).append(" more bytes]");
            }
            m_out.push_back('\n');
            (void)m_log.write_all(m_out);
        }
        if (!m_delivered && may_hold_token) {
            auto url = find_sign_in_url(line, m_prefix);
            // A token that runs into the cut would arrive shortened.
            if (url && cut && line.find(m_prefix) + url->size() == line.size())
                url.reset();
            if (url)
                m_delivered = m_sender.try_send(std::move(*url));
        }
        return true;
    }

    SignInSender m_sender;
    std::string m_prefix;
    platform::File m_log;
    std::string m_line;
    std::string m_dropped;
    std::string m_out; // the log line, kept to reuse its buffer
    std::size_t m_cut = 0;
    bool m_delivered = false;
};

} // namespace

std::string sign_in_prefix(std::string_view host, std::uint16_t port)
{
    return "http://" + std::string(host) + ":" + std::to_string(port) + "/?token=";
}

std::string redact_host_line(std::string_view line)
{
    const auto mark = line.find(TOKEN_MARK);
    if (mark == std::string_view::npos)
        return std::string(line);
    return std::string(line.substr(0, mark)) + "?token=<redacted>";
}

std::optional<std::string> find_sign_in_url(std::string_view line, std::string_view prefix)
{
    const auto at = line.find(prefix);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::size_t end = at + prefix.size();
    while (end < line.size() && is_token_char(line[end]))
        ++end;
    if (end == at + prefix.size())
        return std::nullopt;
    return std::string(line.substr(at, end - at));
}

void pump_host_stdout(
    SignInSender sender, const std::filesystem::path& web_log, std::string prefix, platform::File output)
{
    // Without the log the output is still read and searched.
    auto log = platform::File::open_append(web_log);
    Pump pump(std::move(sender), std::move(prefix), log ? std::move(*log) : platform::File());
    pump.run(output);
    output.close();
}

} // namespace ferlix::host
