/*
 * Checks the program and arguments built for two Windows commands; nothing is started, so this
 * runs on other systems too.
 */
#include "platform/windows_commands.h"

#include <gtest/gtest.h>

namespace ferlix::platform {
namespace {

using Args = std::vector<std::string>;

TEST(WindowsCommands, CommandLineQueryIsOneArgument)
{
    const auto query = command_line_query(4242);
    EXPECT_EQ(query.program, "powershell");
    // The whole query is one argument, spaces and quotes included.
    EXPECT_EQ(query.arguments,
        (Args { "-NoProfile", "-Command", "(Get-CimInstance Win32_Process -Filter 'ProcessId=4242').CommandLine" }));
}

TEST(WindowsCommands, TreeKillIsForced)
{
    // The largest 32-bit id must print unsigned, not as -1.
    const auto kill = tree_kill_command(4294967295u);
    EXPECT_EQ(kill.program, "taskkill");
    EXPECT_EQ(kill.arguments, (Args { "/PID", "4294967295", "/T", "/F" }));
}

} // namespace
} // namespace ferlix::platform
