/*
 * Checks how a command is written to the Exec line of a desktop entry and read back. Writing has
 * two layers: exec_command quotes the arguments, then escape_value escapes the result as a file
 * value. Reading undoes them in the opposite order, with unescape_value and then split_exec.
 * read_desktop_entry is tested apart from these, on whole file texts.
 */
#include "plugins/autostart/desktop_entry.h"

#include <gtest/gtest.h>

namespace ferlix::plugins {
namespace {

// What a file's Exec line holds for a command, and back.
std::string exec_line(std::string_view program, const std::vector<std::string>& args)
{
    // The fallback text equals none of the expected lines, so a refused value shows up as a failed
    // comparison.
    return escape_value(exec_command(program, args)).value_or("<invalid>");
}

TEST(DesktopEntry, ExecQuotingFollowsTheFormatsRules)
{
    struct Case {
        const char* program;
        std::vector<std::string> args;
        const char* line;
    };
    // The program is quoted in every row, arguments only where they need it: "a b" and "" are,
    // --flag=1 is not. A dollar sign first becomes \$ and then \\$ in the file. A percent sign is
    // doubled, quoted or not, and a line break becomes \n only in the second layer.
    const std::vector<Case> cases {
        { "/usr/bin/ferlix", { "--hidden" }, R"("/usr/bin/ferlix" --hidden)" },
        { "/opt/My App/ferlix", { "--hidden" }, R"("/opt/My App/ferlix" --hidden)" },
        // Inside quotes a backslash becomes \\, and the value escape doubles that again.
        { R"(/opt/a\b)", {}, R"("/opt/a\\\\b")" },
        { "/opt/$HOME/`x`/\"q\"", {}, R"("/opt/\\$HOME/\\`x\\`/\\"q\\"")" },
        { "/opt/100%", { "50%" }, R"("/opt/100%%" 50%%)" },
        { "/opt/x", { "a b", "", "it's", "--flag=1" }, R"("/opt/x" "a b" "" "it's" --flag=1)" },
        { "/opt/new\nline", {}, R"("/opt/new\nline")" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(exec_line(c.program, c.args), c.line) << c.program;
}

TEST(DesktopEntry, ExecLinesSplitBackIntoTheCommand)
{
    const std::vector<std::vector<std::string>> commands {
        { "/opt/My App/ferlix", "--hidden" },
        { R"(/o\p$t/`a`"b" 'c' ~x|y&z;w*?#(){}<>%)", "--hidden", "two words", "" },
        { "/opt/tab\there", "new\nline", " lead", "trail " },
    };
    for (const auto& command : commands) {
        const std::vector<std::string> args(command.begin() + 1, command.end());
        auto line = escape_value(exec_command(command.front(), args));
        ASSERT_TRUE(line);
        // The order matters: splitting first would take the doubled backslashes of the file layer
        // for the quoting of the arguments.
        auto split = split_exec(unescape_value(*line));
        ASSERT_TRUE(split) << *line;
        EXPECT_EQ(*split, command) << *line;
    }
}

TEST(DesktopEntry, SplitHandlesUnquotedAndRejectsAnOpenQuote)
{
    // Runs of spaces separate arguments without making empty ones, and %% turns back into a single
    // percent sign.
    EXPECT_EQ(split_exec("  prog  -a   %%b ").value_or(std::vector<std::string> {}),
        (std::vector<std::string> { "prog", "-a", "%b" }));
    EXPECT_FALSE(split_exec(R"("/opt/x --hidden)").has_value());
}

TEST(DesktopEntry, ValuesThatNoEntryCanHoldAreRefused)
{
    EXPECT_FALSE(escape_value("/opt/\x01").has_value());
    EXPECT_FALSE(escape_value("/opt/\xff").has_value());
    // Only the spaces at the two ends become \s; the inner one stays.
    EXPECT_EQ(escape_value(" Fer lix ").value_or(""), R"(\sFer lix\s)");
    // An unknown escape such as \q is kept with its backslash.
    EXPECT_EQ(unescape_value(R"(\sa\tb\\c\q)"), " a\tb\\c\\q");
}

TEST(DesktopEntry, ReadsTheDesktopEntryGroup)
{
    auto keys = read_desktop_entry("# comment\n\n[Desktop Entry]\r\nType = Application\r\nName=Ferlix\n"
                                   "Name[de]=Ferlix DE\nExec=\"/x\" --hidden\n[Desktop Action New]\nExec=other\n");
    ASSERT_TRUE(keys) << keys.error().message();
    // The three are Type, Name and Exec. The translated Name[de] is left out, and the Exec of the
    // later group does not replace the first. Spaces around "=" and the carriage return are
    // dropped as well.
    EXPECT_EQ(keys->size(), 3u);
    EXPECT_EQ(keys->at("Type"), "Application");
    EXPECT_EQ(keys->at("Exec"), "\"/x\" --hidden");

    // Refused in turn are a missing group, a repeated key, a line without "=" and a repeated
    // group.
    EXPECT_FALSE(read_desktop_entry("[Other]\nType=Application\n").has_value());
    EXPECT_FALSE(read_desktop_entry("[Desktop Entry]\nType=Application\nType=Link\n").has_value());
    EXPECT_FALSE(read_desktop_entry("[Desktop Entry]\nno key here\n").has_value());
    EXPECT_FALSE(read_desktop_entry("[Desktop Entry]\n[Desktop Entry]\n").has_value());
}

} // namespace
} // namespace ferlix::plugins
