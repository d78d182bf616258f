#pragma once
// How a child process ended, and the text the logs and messages show for it.

#include <cstdint>
#include <string>

namespace ferlix::platform {

class ExitStatus {
public:
    static ExitStatus exited(std::uint32_t code) { return ExitStatus(code, 0); }
    static ExitStatus signaled(int signal) { return ExitStatus(0, signal); }

    bool success() const { return m_signal == 0 && m_code == 0; }
    bool is_signal() const { return m_signal != 0; }
    // The exit code; 0 for a process ended by a signal.
    std::uint32_t code() const { return m_code; }
    int signal() const { return m_signal; }
    bool operator==(const ExitStatus&) const = default;

private:
    ExitStatus(std::uint32_t code, int signal)
        : m_code(code)
        , m_signal(signal)
    {
    }

    std::uint32_t m_code;
    int m_signal;
};

// "exit code: N" in decimal, or "exit code: 0x..." in lower-case hexadecimal
// when bit 31 is set (a Windows exception status).
std::string exit_code_text(std::uint32_t code);

// exit_code_text for an exit; for a signal "signal: N (SIGNAME)".
std::string exit_status_text(const ExitStatus& status);

// The abbreviated name of a signal ("SIGKILL"), or empty when it has none.
std::string signal_name(int signal);

} // namespace ferlix::platform
