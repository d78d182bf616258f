/*
 * Words a child's end for logs and messages; exit_status_text handles signals itself and passes
 * plain exits to exit_code_text.
 */
#include "platform/exit_status.h"

#include <cstdio>

namespace ferlix::platform {

std::string exit_code_text(std::uint32_t code)
{
    // With bit 31 set, 0xC0000005 becomes "exit code: 0xc0000005"; 3 stays "exit code: 3".
    if (code & 0x80000000u) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", code);
        return std::string("exit code: 0x") + hex;
    }
    return "exit code: " + std::to_string(code);
}

std::string exit_status_text(const ExitStatus& status)
{
    if (!status.is_signal())
        return exit_code_text(status.code());
    const std::string name = signal_name(status.signal());
    std::string text = "signal: " + std::to_string(status.signal());
    if (!name.empty())
        text += " (" + name + ")";
    return text;
}

} // namespace ferlix::platform
