/*
 * Tests the way from package bytes to a started installer: unpacking archives, verifying the
 * signature and handing over. The fixture signs a package with the minisign tool, passes it
 * through verify() and gives the result to hand_over(), where a callback records the launch
 * instead of starting anything. TMPDIR points to a private directory during each fixture test, so
 * a test can list what the hand-over wrote. Several failing cases also require that the clean-up
 * callback did not run, since the shell must keep its tray and windows when no installer starts.
 */
#include "support/temp_dir.h"
#include "updater_fixtures.h"

#include "plugins/updater/installer.h"
#include "plugins/updater/updater.h"
#include "plugins/updater/zip_unpack.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace ferlix::plugins {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Directories are listed as well as files. The names are sorted because directory iteration has no
// fixed order.
std::vector<std::string> entries_of(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        names.push_back(fs::relative(entry.path(), dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

// An archive made by the zip tool from the files of `tree`.
std::string make_zip(const test::TempDir& work, const std::vector<std::pair<std::string, std::string>>& files,
    const std::vector<std::string>& extra_args = {})
{
    // The tool runs inside this folder so that entry names are stored relative to it, such as
    // docs/readme.txt. Use a new work directory for each archive, because zip adds to a
    // package.zip that already exists.
    const auto tree = work / "tree";
    fs::create_directories(tree);
    std::vector<std::string> args { "-q", "-r" };
    // Extra options go before the archive's path, which zip takes from the first argument that is
    // not an option.
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    args.push_back((work / "package.zip").string());
    for (const auto& [name, content] : files) {
        work.write("tree/" + name, content);
        args.push_back(name);
    }
    EXPECT_TRUE(test::run_tool("zip", args, tree));
    return test::read_file(work / "package.zip");
}

TEST(ZipUnpack, ClimbingEntriesRefuseTheWholeArchive)
{
    const auto data = test::testdata_dir();
    if (data.empty())
        GTEST_SKIP() << "the conformance data folder ../shared/testdata is missing";
    for (const char* name : { "zip-slip/zip-slip.zip", "zip-slip/zip-slip-win.zip" }) {
        test::TempDir root;
        // The target lies four levels below the root, so an entry that climbs up to four levels
        // still lands inside the root, where the listing below would show it.
        const auto target = root / "a/b/c/work";
        fs::create_directories(target);
        auto unpacked = unpack_zip(test::read_file(data / name), target);
        ASSERT_FALSE(unpacked) << name;
        EXPECT_NE(unpacked.error().message().find("would be written outside the update directory"), std::string::npos);
        // This holds only if the refusal is decided before the first entry is written, not when
        // the climbing entry's turn comes.
        EXPECT_TRUE(fs::is_empty(target)) << name << ": good.txt must not be written either";
        EXPECT_EQ(entries_of(root.path()), (std::vector<std::string> { "a", "a/b", "a/b/c", "a/b/c/work" }));
    }
}

TEST(ZipUnpack, ALinkEntryIsRefused)
{
    test::TempDir work;
    work.write("tree/real.exe", "MZ");
    fs::create_symlink("/etc/passwd", work / "tree/link.exe");
    // With -y the link itself is stored. Without it zip would follow the link and pack the content
    // as an ordinary file, and the test would miss its subject.
    ASSERT_TRUE(
        test::run_tool("zip", { "-q", "-y", (work / "package.zip").string(), "real.exe", "link.exe" }, work / "tree"));
    const auto target = work / "out";
    fs::create_directories(target);
    auto unpacked = unpack_zip(test::read_file(work / "package.zip"), target);
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error().message(), "the archive entry `link.exe` would be written outside the update directory");
    // The ordinary real.exe stands before the link in the archive and must not be written either.
    EXPECT_TRUE(fs::is_empty(target));
}

TEST(ZipUnpack, NestedEntriesAreWrittenBelowTheDirectory)
{
    test::TempDir work;
    // Only file names are passed to zip, so the archive has no entry for docs and unpack_zip() has
    // to make that directory itself.
    const auto archive = make_zip(work, { { "setup.exe", "MZ installer" }, { "docs/readme.txt", "hello" } });
    const auto target = work / "out";
    fs::create_directories(target);
    auto unpacked = unpack_zip(archive, target);
    ASSERT_TRUE(unpacked) << unpacked.error().message();
    EXPECT_EQ(test::read_file(target / "setup.exe"), "MZ installer");
    EXPECT_EQ(test::read_file(target / "docs/readme.txt"), "hello");
}

// The hand-over with the installer start replaced, in a private temporary directory.
class HandOver : public testing::Test {
protected:
    void SetUp() override
    {
        // Made under files and before TMPDIR changes, so that temp stays empty for the hand-over.
        keys = test::make_minisign_keys(files / "keys");
        // The value is copied because setenv may invalidate the pointer from getenv. An unset
        // variable is kept apart from an empty one, so TearDown() can restore either state
        // exactly.
        old_tmpdir = std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
        setenv("TMPDIR", temp.path().c_str(), 1);
    }
    void TearDown() override
    {
        if (old_tmpdir)
            setenv("TMPDIR", old_tmpdir->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

    Updater make_updater(InstallerStart start)
    {
        UpdaterSettings settings;
        // Not a usable key, and none is needed here: verify() takes the key from the record, where
        // record() puts the real one.
        settings.pubkey = "unused";
        // The first argument is the program's own path. Only those after it, here --hidden, reach
        // the installer's command line. The can_start seam accepts every kind, so the hand-over
        // goes on to the replaced start.
        return Updater(settings, UpdaterIdentity { "0.3.0", "Ferlix", { "/opt/ferlix/ferlix-desktop", "--hidden" } },
            UpdaterOptions { .target = Target::windows_nsis(),
                .can_start = [](PackageKind) { return Result<> {}; },
                .start = std::move(start) });
    }

    // A record for `package` signed by the minisign tool.
    UpdateRecord record(std::string_view package, const std::string& trusted_comment = "version:1.4.0")
    {
        // Filled by hand since no check runs here. The args repeat those of make_updater(), and
        // the signature covers a file with the same bytes that are later given to verify().
        UpdateRecord r;
        r.pubkey = keys.pubkey_base64;
        r.signature = test::sign_file(keys, files.write("package", package), trusted_comment);
        r.version = "1.4.0";
        r.product_name = "Ferlix";
        r.install_mode = InstallMode::Passive;
        r.args = { "/opt/ferlix/ferlix-desktop", "--hidden" };
        return r;
    }

    // Runs the hand-over and returns what would have been started.
    Result<InstallerLaunch> hand_over(std::string_view package, bool* cleaned_up = nullptr)
    {
        // Both locals are declared before the updater because its start callback refers to them.
        std::optional<InstallerLaunch> started;
        bool before_start_ran = false;
        auto updater = make_updater([&](const InstallerLaunch& launch) -> Result<> {
            EXPECT_TRUE(before_start_ran) << "the clean-up runs before the start";
            started = launch;
            return {};
        });
        const auto signed_record = record(package);
        auto verified = updater.verify(signed_record, std::string(package));
        if (!verified)
            return fail(verified.error());
        auto handed = updater.hand_over(signed_record, *verified, [&] { before_start_ran = true; });
        // Set before the error return so that failing tests can read it. They start with true, so
        // false proves that hand_over() was reached and skipped the clean-up; a failed verify()
        // would leave true.
        if (cleaned_up)
            *cleaned_up = before_start_ran;
        if (!handed)
            return fail(handed.error());
        // Relies on a successful hand-over having called start, which fills the optional.
        return *started;
    }

    // Test input goes into files. TMPDIR names temp, which therefore holds only what the hand-over
    // makes.
    test::TempDir files;
    test::TempDir temp;
    test::MinisignKeys keys;
    std::optional<std::string> old_tmpdir;
};

TEST_F(HandOver, AnNsisInstallerIsWrittenAndStartedWithTheShellsArguments)
{
    // The s suffix keeps the string's full length; as a plain literal it would end at the zero
    // byte in the middle.
    const auto package = "MZ\x90\0nsis installer bytes"s;
    auto launch = hand_over(package);
    ASSERT_TRUE(launch) << launch.error().message();
    EXPECT_EQ(launch->kind, PackageKind::Nsis);
    EXPECT_EQ(launch->installer.filename(), "Ferlix-1.4.0-installer.exe");
    // The installer sits in a work directory of its own directly below TMPDIR.
    EXPECT_EQ(launch->installer.parent_path().parent_path(), temp.path());
    EXPECT_TRUE(launch->installer.parent_path().filename().string().starts_with("Ferlix-1.4.0-updater-"));
    EXPECT_EQ(launch->program, launch->installer.string());
    EXPECT_EQ(launch->parameters, "/P /UPDATE /R /ARGS --hidden");
    EXPECT_EQ(test::read_file(launch->installer), package);
}

TEST_F(HandOver, AnMsiPackageIsStartedThroughMsiexec)
{
    // With the variable set, the program would be a full path below it instead of the bare name
    // expected here.
    unsetenv("SYSTEMROOT");
    const auto package = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 msi bytes"s;
    auto launch = hand_over(package);
    ASSERT_TRUE(launch) << launch.error().message();
    EXPECT_EQ(launch->kind, PackageKind::Msi);
    EXPECT_EQ(launch->installer.filename(), "Ferlix-1.4.0-installer.msi");
    EXPECT_EQ(launch->program, "msiexec.exe");
    EXPECT_EQ(launch->parameters,
        "/i \"" + launch->installer.string()
            + "\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"--hidden\"");
    EXPECT_EQ(test::read_file(launch->installer), package);
}

TEST_F(HandOver, AZipIsUnpackedAndItsInstallerStarted)
{
    test::TempDir work;
    const auto archive = make_zip(work, { { "readme.txt", "x" }, { "Ferlix_1.4.0_x64-setup.exe", "MZ from zip" } });
    auto launch = hand_over(archive);
    ASSERT_TRUE(launch) << launch.error().message();
    // An installer from an archive keeps its own name, unlike a bare package, which is named after
    // product and version.
    EXPECT_EQ(launch->installer.filename(), "Ferlix_1.4.0_x64-setup.exe");
    EXPECT_EQ(test::read_file(launch->installer), "MZ from zip");
    EXPECT_TRUE(fs::exists(launch->installer.parent_path() / "readme.txt"));
    EXPECT_EQ(launch->parameters, "/P /UPDATE /R /ARGS --hidden");
}

TEST_F(HandOver, AZipWithoutAnInstallerFails)
{
    test::TempDir work;
    // The extension is matched with case, so setup.EXE does not count as an installer.
    const auto archive = make_zip(work, { { "readme.txt", "x" }, { "setup.EXE", "MZ wrong case" } });
    bool cleaned_up = true;
    auto launch = hand_over(archive, &cleaned_up);
    ASSERT_FALSE(launch);
    EXPECT_EQ(launch.error().message(), "binary for the current target not found in the archive");
    EXPECT_FALSE(cleaned_up);
}

TEST_F(HandOver, AClimbingZipIsRefusedAndNothingLandsOutside)
{
    const auto data = test::testdata_dir();
    if (data.empty())
        GTEST_SKIP() << "the conformance data folder ../shared/testdata is missing";
    auto launch = hand_over(test::read_file(data / "zip-slip/zip-slip.zip"));
    ASSERT_FALSE(launch);
    const auto made = entries_of(temp.path());
    // The listing is recursive, so one entry means the work directory was made, stayed empty, and
    // nothing landed beside it.
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(made[0].starts_with("Ferlix-1.4.0-updater-"));
}

TEST_F(HandOver, AnUnknownKindIsRefusedBeforeAnythingIsWritten)
{
    bool cleaned_up = true;
    // The bytes carry a valid signature, so the refusal comes from hand_over() and not from
    // verify().
    auto launch = hand_over("#!/bin/sh\necho not an installer\n", &cleaned_up);
    ASSERT_FALSE(launch);
    EXPECT_EQ(launch.error().message(), "invalid updater binary format");
    EXPECT_TRUE(fs::is_empty(temp.path()));
    EXPECT_FALSE(cleaned_up);
}

TEST_F(HandOver, WithoutASeamAWindowsInstallerCannotStartHereAndNothingIsCleanedUp)
{
    UpdaterSettings settings;
    // Default options leave can_start and start unreplaced, so the updater's own answer for this
    // system is tested.
    Updater updater(settings, UpdaterIdentity { "0.3.0", "Ferlix", { "ferlix-desktop" } }, UpdaterOptions {});
    for (const auto& package : { "MZ installer"s, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 msi"s }) {
        const auto signed_record = record(package);
        auto verified = updater.verify(signed_record, package);
        ASSERT_TRUE(verified) << verified.error().message();
        bool cleaned_up = false;
        auto handed = updater.hand_over(signed_record, *verified, [&] { cleaned_up = true; });
        ASSERT_FALSE(handed);
        EXPECT_EQ(handed.error().message(), "Exec format error (os error 8)");
        // Known before the shell lets go of its tray and windows.
        EXPECT_FALSE(cleaned_up);
    }
}

TEST_F(HandOver, ASignedVersionIsRequiredOnlyWhenTheSettingsSaySo)
{
    auto updater = make_updater([](const InstallerLaunch&) -> Result<> { return {}; });
    auto without_version = record("MZ", "timestamp:1\tfile:package");
    EXPECT_TRUE(updater.verify(without_version, "MZ"));
    // Only the record's flag changes and the signature stays the same, so the flag alone turns the
    // success above into a failure.
    without_version.require_signed_version = true;
    auto required = updater.verify(without_version, "MZ");
    ASSERT_FALSE(required);
    EXPECT_EQ(required.error().message(), "The update signature names no version, but the configuration requires one");
    // The signed comment says v1.4.0 while the record says 1.4.0, so the leading v must not count
    // as a difference.
    auto with_version = record("MZ", "timestamp:1\tversion:v1.4.0");
    with_version.require_signed_version = true;
    EXPECT_TRUE(updater.verify(with_version, "MZ"));
}

} // namespace
} // namespace ferlix::plugins
