/*
 * Checks the helpers that the hand-over is built from: telling a package's kind by its first
 * bytes, composing the command lines for NSIS and msiexec, and making the work directory. Command
 * lines are compared as whole strings, so a changed space, quote or order fails. The quoting
 * functions are tested alone first and then through nsis_parameters() and msi_parameters(), which
 * join the quoted arguments with spaces.
 */
#include "support/temp_dir.h"

#include "plugins/updater/installer.h"

#include <gtest/gtest.h>
#include <regex>
#include <set>

namespace ferlix::plugins {
namespace {

using namespace std::string_literals;

TEST(PackageKind, IsToldByTheFirstBytes)
{
    // Two bytes are enough for NSIS, but MSI needs all eight: the seven-byte case gives no kind.
    // The PK00 prefix is accepted only in front of the first of the three zip signatures. Literals
    // with a zero byte need the s suffix to keep it.
    const std::vector<std::pair<std::string, std::optional<PackageKind>>> cases {
        { "MZ\x90\x00"s, PackageKind::Nsis },
        { "MZ", PackageKind::Nsis },
        { "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1rest"s, PackageKind::Msi },
        { "\xD0\xCF\x11\xE0\xA1\xB1\x1A"s, std::nullopt },
        { "PK\x03\x04"s, PackageKind::Zip },
        { "PK\x05\x06"s, PackageKind::Zip },
        { "PK\x07\x08"s, PackageKind::Zip },
        { "PK00PK\x03\x04"s, PackageKind::Zip },
        { "PK00PK\x05\x06"s, std::nullopt },
        { "PK\x01\x02"s, std::nullopt },
        { "mz", std::nullopt },
        { "M", std::nullopt },
        { "", std::nullopt },
        { "#!/bin/sh\n", std::nullopt },
    };
    for (const auto& [bytes, kind] : cases)
        EXPECT_EQ(package_kind(bytes), kind) << bytes;
}

TEST(NsisQuoting, FollowsTheWindowsCommandLineRules)
{
    const std::vector<std::pair<std::string, std::string>> cases {
        { "--hidden", "--hidden" },
        { "", R"("")" },
        { "C:\\Program Files\\Ferlix", R"("C:\Program Files\Ferlix")" },
        { "a\tb", "\"a\tb\"" },
        { "/x", R"("/x")" },
        { "say\"hi", R"(say\"hi)" },
        { "\"", R"(\")" },
        { "a\\\"b", R"(a\\\"b)" },
        { "a\\\\\"b c", R"("a\\\\\"b c")" },
        { "dir\\", R"(dir\)" },
        { "my dir\\", R"("my dir\\")" },
        { "my dir\\\\", R"("my dir\\\\")" },
        { "a\\b", R"(a\b)" },
    };
    for (const auto& [argument, quoted] : cases)
        EXPECT_EQ(quote_nsis_argument(argument), quoted) << argument;
}

TEST(NsisParameters, DependOnTheModeTheRestartAndTheArguments)
{
    EXPECT_EQ(nsis_parameters({ .mode = InstallMode::Passive, .shell_args = { "--hidden" } }),
        "/P /UPDATE /R /ARGS --hidden");
    // The /ARGS switch stays even when there are no arguments to follow it.
    EXPECT_EQ(nsis_parameters({ .mode = InstallMode::Passive }), "/P /UPDATE /R /ARGS");
    EXPECT_EQ(nsis_parameters({ .mode = InstallMode::Quiet, .shell_args = { "a b", "", "x\"y" } }),
        R"(/S /UPDATE /R /ARGS "a b" "" x\"y)");
    // This mode has no switch of its own, and /R is left out although restart keeps its default.
    EXPECT_EQ(
        nsis_parameters({ .mode = InstallMode::BasicUi, .shell_args = { "--hidden" } }), "/UPDATE /ARGS --hidden");
    // Without a restart both /R and /ARGS go, and the shell's arguments with them. Installer
    // arguments are passed on unquoted, even with a space inside.
    EXPECT_EQ(nsis_parameters({ .mode = InstallMode::Passive,
                  .installer_args = { "/D=C:\\a b" },
                  .shell_args = { "--hidden" },
                  .restart = false }),
        "/P /UPDATE /D=C:\\a b");
}

TEST(MsiQuoting, FollowsTheLaunchArgsRules)
{
    // The result goes inside a quoted property value, where a quote is written twice. Added quotes
    // therefore show as two and a quote within the argument as four. After two leading dashes only
    // the part behind the first equals sign is quoted, so --x=1=2 3 keeps --x= bare, while x=a b
    // is quoted whole.
    const std::vector<std::pair<std::string, std::string>> cases {
        { "--hidden", "--hidden" },
        { "", R"("""")" },
        { "a b", R"(""a b"")" },
        { "say\"hi", R"(""say""""hi"")" },
        { "--dir=C:\\a b", R"(--dir=""C:\a b"")" },
        { "--x=1=2 3", R"(--x=""1=2 3"")" },
        { "x=a b", R"(""x=a b"")" },
        { "-", "-" },
        { "--flag=a\"b", R"(--flag=""a""""b"")" },
    };
    for (const auto& [argument, quoted] : cases)
        EXPECT_EQ(quote_msi_launch_argument(argument), quoted) << argument;
}

TEST(MsiParameters, NameTheFileTheModeAndTheRestart)
{
    const std::filesystem::path msi = "C:\\Temp\\Ferlix-1.4.0-updater-abc123\\Ferlix-1.4.0-installer.msi";
    EXPECT_EQ(msi_parameters(msi, { .mode = InstallMode::Passive, .shell_args = { "--hidden" } }),
        "/i \"" + msi.string() + "\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"--hidden\"");
    // Without arguments the property is still passed, with an empty value.
    EXPECT_EQ(msi_parameters(msi, { .mode = InstallMode::Quiet }),
        "/i \"" + msi.string() + "\" /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
    // The value reads as an outer quote, ""a b"", a space, four quotes for the empty argument and
    // the outer quote again.
    EXPECT_EQ(msi_parameters(
                  msi, { .mode = InstallMode::BasicUi, .installer_args = { "REBOOT=R" }, .shell_args = { "a b", "" } }),
        "/i \"" + msi.string() + R"(" /qb+ /promptrestart REBOOT=R AUTOLAUNCHAPP=True LAUNCHAPPARGS="""a b"" """"")");
    // Turning the restart off removes both properties and the shell's arguments, but
    // /promptrestart stays.
    EXPECT_EQ(msi_parameters(msi, { .mode = InstallMode::Passive, .shell_args = { "--hidden" }, .restart = false }),
        "/i \"" + msi.string() + "\" /passive /promptrestart");
}

TEST(MsiexecProgram, IsSystemRootFollowedByTheProgramsPath)
{
    // The root is joined as plain text: a trailing backslash gives two in a row, and an empty
    // value still gets the path appended. Only an unset variable leads to the bare program name.
    const struct {
        std::optional<std::string> system_root;
        const char* program;
    } cases[] = {
        { "C:\\Windows", "C:\\Windows\\System32\\msiexec.exe" },
        { "C:", "C:\\System32\\msiexec.exe" },
        { "C:\\Windows\\", "C:\\Windows\\\\System32\\msiexec.exe" },
        { "D:/Win", "D:/Win\\System32\\msiexec.exe" },
        { "", "\\System32\\msiexec.exe" },
        { std::nullopt, "msiexec.exe" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(msiexec_program(c.system_root), c.program) << c.system_root.value_or("(unset)");
}

TEST(UpdateWorkDir, IsANewDirectoryNamedAfterProductAndVersion)
{
    test::TempDir temp;
    // Collects the paths so that insert() reports a repeated one. The twenty rounds share product
    // and version, so the names can differ only in the six-character suffix.
    std::set<std::filesystem::path> made;
    const std::regex pattern("Ferlix-1\\.4\\.0-updater-[A-Za-z0-9]{6}");
    for (int i = 0; i < 20; ++i) {
        auto dir = create_update_work_dir(temp.path(), "Ferlix", "1.4.0");
        ASSERT_TRUE(dir) << dir.error().message();
        EXPECT_TRUE(std::filesystem::is_directory(*dir));
        EXPECT_EQ(dir->parent_path(), temp.path());
        EXPECT_TRUE(std::regex_match(dir->filename().string(), pattern)) << *dir;
        EXPECT_TRUE(made.insert(*dir).second) << "reused " << *dir;
    }
    EXPECT_EQ(installer_file_name("Ferlix", "1.4.0", PackageKind::Nsis), "Ferlix-1.4.0-installer.exe");
    EXPECT_EQ(installer_file_name("Ferlix", "1.4.0", PackageKind::Msi), "Ferlix-1.4.0-installer.msi");
}

TEST(UpdateWorkDir, FailsWithTheSystemTextWhereNothingCanBeMade)
{
    test::TempDir temp;
    // A regular file stands where the parent directory should be, so nothing can be created below
    // it and the system reports error 20.
    const auto file = temp.write("not-a-dir", "x");
    auto dir = create_update_work_dir(file, "Ferlix", "1.4.0");
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().message(), "Not a directory (os error 20)");
}

} // namespace
} // namespace ferlix::plugins
