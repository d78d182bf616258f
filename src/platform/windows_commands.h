#pragma once
// The external commands the Windows build runs for a leftover Host: the
// PowerShell query for a process's command line and the forced tree stop.
// Pure data, so the exact argument lists are checked on every platform.

#include <cstdint>
#include <string>
#include <vector>

namespace ferlix::platform {

struct ExternalCommand {
    std::string program;
    std::vector<std::string> arguments;
};

// powershell -NoProfile -Command "(Get-CimInstance Win32_Process -Filter 'ProcessId=N').CommandLine"
ExternalCommand command_line_query(std::uint32_t pid);

// taskkill /PID N /T /F
ExternalCommand tree_kill_command(std::uint32_t pid);

} // namespace ferlix::platform
