/*
 * Builds argument lists and runs nothing; each argument is an element of its own, so the
 * PowerShell expression needs no outer quoting here.
 */
#include "platform/windows_commands.h"

namespace ferlix::platform {

ExternalCommand command_line_query(std::uint32_t pid)
{
    return { "powershell",
        { "-NoProfile", "-Command",
            "(Get-CimInstance Win32_Process -Filter 'ProcessId=" + std::to_string(pid) + "').CommandLine" } };
}

ExternalCommand tree_kill_command(std::uint32_t pid)
{
    return { "taskkill", { "/PID", std::to_string(pid), "/T", "/F" } };
}

} // namespace ferlix::platform
