/*
 * Drives an offered update through download, signature check, unpacking and the start of the
 * installer, with real signatures and a loopback HTTPS server. A test describes an offer, which
 * the fixture signs and serves, then lets a check cycle store the pending record before the
 * install task takes it. Outcomes are read from the desktop log, the request list, the temporary
 * directory and the recorded tray and window. The cases follow the order of the install steps, so
 * they show what has and has not happened yet when a given step fails. Some shells run single
 * steps directly, others run the shell's own set-up and background task.
 */
#include "support/temp_dir.h"
#include "update_harness.h"
#include "updater_fixtures.h"

#include "base/base64.h"
#include "main/update_install.h"

#include <fstream>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <latch>
#include <regex>
#include <thread>

namespace ferlix::test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;

std::vector<fs::path> entries_below(const fs::path& dir)
{
    std::vector<fs::path> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        entries.push_back(fs::relative(entry.path(), dir));
    // Sorting puts a directory before what it contains, so tests can take element 0 as the
    // directory and element 1 as the file in it.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The update road from an accepted check to the hand-over, against a
// loopback HTTPS server, with packages signed by the minisign tool.
class UpdateInstall : public testing::Test {
protected:
    UpdateInstall()
        : certs(make_test_certificates(dir / "tls"))
        , keys(make_minisign_keys(dir / "keys"))
        , server(dir / "server", &certs)
    {
    }

    std::unique_ptr<UpdateShell> make_shell(plugins::InstallerStart start = {})
    {
        UpdateShellOptions options;
        options.endpoint = server.url("/{{channel}}.json");
        options.pubkey = keys.pubkey_base64;
        options.updater.extra_ca_file = certs.ca;
        options.updater.target = plugins::Target::windows_nsis();
        // Without a start function the updater keeps its own behaviour, which refuses a Windows
        // installer on this platform. With one, the check for whether a start is possible must
        // also pass, or the function would not be reached.
        if (start) {
            // A platform that starts Windows installers.
            options.updater.can_start = [](plugins::PackageKind) { return Result<> {}; };
            options.updater.start = std::move(start);
        }
        return std::make_unique<UpdateShell>(std::move(options));
    }

    // The shell from its launch settings (its own set-up, tray and boot),
    // whose update check finds the served update.
    std::unique_ptr<UpdateShell> make_full_shell(plugins::InstallerStart start = {})
    {
        UpdateShellOptions options;
        // With launch settings given, the harness ignores the endpoint option, so the endpoint has
        // to be in this JSON.
        options.launch_json = nlohmann::json {
            { "host", "127.0.0.1" },
            { "port", 41739 },
            { "seedRecipe", "full" },
            { "updates", { { "endpoint", server.url("/{{channel}}.json") } } },
            { "legacyAgents", nlohmann::json::array() },
        }.dump();
        options.pubkey = keys.pubkey_base64;
        options.updater.extra_ca_file = certs.ca;
        options.updater.target = plugins::Target::windows_nsis();
        if (start) {
            options.updater.can_start = [](plugins::PackageKind) { return Result<> {}; };
            options.updater.start = std::move(start);
        }
        auto shell = std::make_unique<UpdateShell>(std::move(options));
        // The update task stays in its first six-hour wait after the test.
        auto never = std::make_shared<std::promise<void>>();
        // The wait before the first check returns at once, so the update is offered without delay.
        // The six-hour wait blocks on a promise that is not fulfilled. The callback holds the
        // promise too, because destroying it would make the future ready and wake the task.
        shell->clock().on_sleep([never, wait = never->get_future().share()](Clock::Duration d) {
            if (d == shell::UPDATE_INTERVAL)
                wait.wait();
        });
        return shell;
    }

    // The check has offered the update: it enables the item first and
    // stores the record after it.
    static bool offered(const UpdateShell& shell)
    {
        // Both conditions are needed: a click made when the item is enabled but the record not yet
        // stored would find nothing to install.
        return shell.item_enabled() && shell.state()->pending_update.with([](auto& r) { return r != nullptr; });
    }

    static bool logged_install_failure(const UpdateShell& shell)
    {
        const auto log = shell.desktop_log();
        // The prefix tells install failures apart from "update check: " lines, which go to the
        // same log.
        return std::ranges::any_of(log, [](const auto& l) { return l.starts_with("update install: "); });
    }

    // The defaults describe a properly signed 1.4.0 offer, so a case names just what it changes. A
    // null signer stands for the fixture's own keys.
    struct Offer {
        std::string package;
        std::string trusted_comment { "timestamp:1714557600\tfile:Ferlix-setup.exe\tversion:1.4.0" };
        std::string version { "1.4.0" };
        const MinisignKeys* signer { nullptr };
        test::SignMode mode { test::SignMode::Prehashed };
        // Applied to the signature file's text before it goes into the manifest.
        std::function<void(std::string&)> edit_signature;
        // What the server sends in place of the signed package.
        std::optional<std::string> served;
        int package_status { 200 };
    };

    // Signs the package, and serves it and a manifest offering it.
    void serve(const Offer& offer)
    {
        const auto file = dir.write("packages/Ferlix-setup.exe", offer.package);
        // The signature covers the package as described, not what the server sends later; that gap
        // is how a changed download is made.
        auto signature = sign_file(offer.signer ? *offer.signer : keys, file, offer.trusted_comment, offer.mode);
        if (offer.edit_signature) {
            // The manifest carries the signature file in base64, so an edit has to decode it,
            // change the text and encode it again.
            auto bytes = base64_decode(signature);
            std::string text(bytes->begin(), bytes->end());
            offer.edit_signature(text);
            signature = base64_encode(text);
        }
        // Written to a second file, so the signed one stays as it was when the download is meant
        // to differ.
        const auto served = dir.write("packages/served.bin", offer.served.value_or(offer.package));
        nlohmann::json package_route = file_route(served);
        if (offer.package_status != 200)
            package_route = route(offer.package_status, "gone");
        server.set_routes({
            { "/stable.json", route(200, windows_manifest(offer.version, server.url("/Ferlix-setup.exe"), signature)) },
            { "/Ferlix-setup.exe", package_route },
        });
    }

    // One check cycle (which must offer the update), then the install task;
    // whether the tray was still there afterwards.
    bool check_and_install(UpdateShell& shell)
    {
        // Stays false if the assertion below fails, since a fatal assertion leaves just the lambda
        // and not this function.
        bool tray_kept = false;
        shell.run([&](const fw::App& app) {
            shell::run_update_cycle(app, shell.check_options());
            ASSERT_TRUE(shell.state()->pending_update.with([](auto& r) { return r != nullptr; }));
            // Runs on the scenario's thread and returns when the attempt has failed, so the tray
            // is looked at after the attempt and while the loop still runs.
            shell::install_pending_update(app);
            tray_kept = shell.recorder().tray().has_value();
        });
        return tray_kept;
    }

    size_t package_requests() const
    {
        size_t count = 0;
        for (const auto& request : server.requests())
            count += request.url == "/Ferlix-setup.exe";
        // Counts requests and not successful downloads, so an answer of 404 counts as well.
        return count;
    }

    // The directory comes first because certificates, keys and server files are all made below it,
    // and the server comes last because it uses the certificates.
    TempDir dir;
    TestCertificates certs;
    MinisignKeys keys;
    UpdateServer server;
};

TEST_F(UpdateInstall, WithNothingPendingNothingHappens)
{
    auto shell = make_shell();
    shell->run([](const fw::App& app) { shell::install_pending_update(app); });
    EXPECT_THAT(server.requests(), IsEmpty());
    EXPECT_THAT(shell->desktop_log(), IsEmpty());
}

TEST_F(UpdateInstall, EveryRefusedPackageIsLoggedAndNothingIsWritten)
{
    const MinisignKeys other = make_minisign_keys(dir / "other-keys", "other");
    // The suffix makes a string of the literal's full length; built from a plain pointer it would
    // end at the first NUL, after three bytes. The leading "MZ" is the mark of a Windows
    // executable, which gets the package past the format check.
    const std::string installer = "MZ\x90\0\3\0\0\0 the installer"s;
    struct Case {
        const char* name;
        Offer offer;
        std::string logged;
    };
    // The changed packages differ from the signed one in a single byte, \0 against \1, and keep
    // its length, so it is the signature that catches them. Both signing modes are covered. The
    // version case is signed with the right key, but its trusted comment names 1.3.9 while the
    // manifest announces 1.4.0. The shell script is signed correctly too and fails on its format.
    const std::vector<Case> cases {
        { "another key", { .package = installer, .signer = &other },
            "The signature was created with a different key than the one provided" },
        { "a flipped byte", { .package = installer, .served = "MZ\x90\0\3\0\0\1 the installer"s },
            "The signature verification failed" },
        { "a flipped byte, legacy signature",
            { .package = installer, .mode = SignMode::Legacy, .served = "MZ\x90\0\3\0\0\1 the installer"s },
            "The signature verification failed" },
        { "a flipped trusted comment",
            { .package = installer,
                .edit_signature =
                    [](std::string& text) {
                        // The replaced piece is 20 characters long, 10 for "timestamp:" and 10
                        // digits, and the new text has the same length. The trusted comment is
                        // itself signed in minisign, so one changed digit is enough for a refusal.
                        text.replace(text.find("timestamp:1714557600"), 20, "timestamp:1714557601");
                    } },
            "The signature verification failed" },
        { "another signed version", { .package = installer, .trusted_comment = "version:1.3.9" },
            "The update was signed for version 1.3.9 but the update endpoint announced version 1.4.0. The endpoint "
            "response may have been tampered with to force installing a different release." },
        { "no known kind", { .package = "#!/bin/sh\nrm -rf /\n" }, "invalid updater binary format" },
        { "a 404 download", { .package = installer, .package_status = 404 },
            "`Download request failed with status: 404 Not Found`" },
    };
    for (const auto& c : cases) {
        serve(c.offer);
        auto shell = make_shell([](const plugins::InstallerLaunch&) -> Result<> {
            ADD_FAILURE() << "a refused package is never started";
            return {};
        });
        const bool tray_kept = check_and_install(*shell);
        EXPECT_THAT(shell->desktop_log(), ElementsAre("update install: " + c.logged)) << c.name;
        // The package is checked before anything is unpacked or saved, so a refusal leaves the
        // temporary directory empty.
        EXPECT_THAT(entries_below(shell->temp()), IsEmpty()) << c.name;
        // The item keeps its offer; the record is gone.
        EXPECT_EQ(shell->item_text(), "安装更新 1.4.0（会重启Ferlix）") << c.name;
        EXPECT_TRUE(shell->item_enabled()) << c.name;
        EXPECT_FALSE(shell->state()->pending_update.take()) << c.name;
        EXPECT_TRUE(tray_kept) << c.name << ": no clean-up before a refusal";
    }
}

TEST_F(UpdateInstall, AFailedAttemptIsNotRetriedByTheNextClick)
{
    // The install task takes the record out of its slot before it downloads. The first call uses
    // it up on the 404, and the second finds the slot empty, so it makes no request and logs
    // nothing.
    serve({ .package = "MZ", .package_status = 404 });
    auto shell = make_shell();
    shell->run([&](const fw::App& app) {
        shell::run_update_cycle(app, shell->check_options());
        shell::install_pending_update(app);
        shell::install_pending_update(app);
    });
    EXPECT_EQ(package_requests(), 1u);
    EXPECT_EQ(shell->desktop_log().size(), 1u);
}

TEST_F(UpdateInstall, AZipWithoutAnInstallerIsRefused)
{
    const auto tree = dir / "zip-tree";
    dir.write("zip-tree/readme.txt", "no installer here");
    // The tool runs inside the tree so that the archive entry is a bare file name without a
    // directory.
    ASSERT_TRUE(run_tool("zip", { "-q", (dir / "p.zip").string(), "readme.txt" }, tree));
    // The archive is signed and served like any other package, so it passes the signature check
    // and fails later, at the search for an installer inside it.
    serve({ .package = read_file(dir / "p.zip") });
    auto shell = make_shell();
    check_and_install(*shell);
    EXPECT_THAT(
        shell->desktop_log(), ElementsAre("update install: binary for the current target not found in the archive"));
}

TEST_F(UpdateInstall, WithoutAStartSeamAWindowsInstallerCannotStartHereAndTheShellStaysAsItWas)
{
    dir.write("zip-tree/Ferlix_1.4.0_x64-setup.exe", "MZ from the zip");
    ASSERT_TRUE(run_tool("zip", { "-q", (dir / "p.zip").string(), "Ferlix_1.4.0_x64-setup.exe" }, dir / "zip-tree"));
    serve({ .package = read_file(dir / "p.zip") });
    auto shell = make_shell();
    bool tray_kept = false;
    shell->run([&](const fw::App& app) {
        shell::run_update_cycle(app, shell->check_options());
        // As the tray does it: a click starts the task on the async run time.
        (void)app.post([&] { shell->recorder().simulate_menu_click("update"); });
        // The click starts the install on another thread and returns at once, so the log is polled
        // for the outcome.
        ASSERT_TRUE(eventually([&] { return logged_install_failure(*shell); }));
        tray_kept = shell->recorder().tray().has_value();
    });
    // The text is the system's message for a file it cannot execute. It comes after the installer
    // was unpacked and before the clean-up, which is why the files below exist while the tray is
    // still there.
    EXPECT_THAT(shell->desktop_log(), ElementsAre("update install: Exec format error (os error 8)"));
    EXPECT_TRUE(tray_kept) << "the clean-up before exit ran";
    EXPECT_THAT(shell->recorder().requests("main"), IsEmpty()) << "the window was touched";
    const auto made = entries_below(shell->temp());
    // One new directory and the installer in it. The directory name carries the version and six
    // random characters, and the file keeps the name it had in the archive.
    ASSERT_EQ(made.size(), 2u);
    EXPECT_TRUE(std::regex_match(made[0].string(), std::regex("Ferlix-1\\.4\\.0-updater-[A-Za-z0-9]{6}")));
    EXPECT_EQ(made[1], made[0] / "Ferlix_1.4.0_x64-setup.exe");
}

TEST_F(UpdateInstall, TheShellFromItsLaunchSettingsFindsTheUpdateAndHandsItOver)
{
    serve({ .package = "MZ\x90\0 NSIS installer for 1.4.0"s });
    auto shell = make_full_shell();
    std::string title;
    bool tray_kept = false;
    shell->run([&](const fw::App&) {
        // Here the shell's own background task runs the check, so the test waits for the offer
        // instead of running a cycle itself.
        ASSERT_TRUE(eventually([&] { return offered(*shell); }));
        title = shell->item_text();
        (void)shell->app().post([&] { shell->recorder().simulate_menu_click("update"); });
        ASSERT_TRUE(eventually([&] { return logged_install_failure(*shell); }));
        tray_kept = shell->recorder().tray().has_value();
    });
    EXPECT_EQ(title, "安装更新 1.4.0（会重启Ferlix）");
    // Set-up and boot can write to the same log, so the lines about updates are picked out before
    // they are compared.
    std::vector<std::string> update_lines;
    for (const auto& line : shell->desktop_log())
        if (line.starts_with("update "))
            update_lines.push_back(line);
    EXPECT_THAT(update_lines, ElementsAre("update install: Exec format error (os error 8)"));
    EXPECT_TRUE(tray_kept);
    EXPECT_EQ(package_requests(), 1u);
    const auto made = entries_below(shell->temp());
    ASSERT_EQ(made.size(), 2u);
    // A package that is a bare executable has no archive name to keep, so it is saved under a name
    // made from the version.
    EXPECT_EQ(made[1].filename(), "Ferlix-1.4.0-installer.exe");
}

TEST_F(UpdateInstall, AStartThatFailsAfterTheCleanUpBringsTheTrayBackAndTheWindowAsItWas)
{
    serve({ .package = "MZ\x90\0 NSIS installer for 1.4.0"s });
    // The second round hides the window first, to show that a failed start restores the earlier
    // state and does not simply show the window.
    for (const bool visible : { true, false }) {
        auto shell = make_full_shell([](const plugins::InstallerLaunch&) -> Result<> {
            return fail(Error("The operation was canceled by the user."));
        });
        std::vector<std::string> menu_before;
        std::vector<std::string> menu_after;
        // Starts as the opposite of what is expected, so the check below fails if the step that
        // sets it is not reached.
        bool visible_after = !visible;
        shell->run([&](const fw::App& app) {
            // The boot finds no runtime here; its error brings the window up,
            // focusing it last.
            ASSERT_TRUE(eventually([&] {
                // Focus is the last step of bringing the window up. Hiding the window before it
                // has been seen could be undone by the boot.
                const auto requests = shell->recorder().requests("main");
                return std::ranges::find(requests, "set_focus") != requests.end();
            }));
            // The close request hides the window while the shell keeps running, and it is made on
            // the main thread, where window events belong.
            if (!visible)
                (void)app.run_on_main_and_wait([&] { (void)shell->recorder().simulate_close_request("main"); });
            ASSERT_TRUE(eventually([&] { return offered(*shell); }));
            (void)app.run_on_main_and_wait([&] {
                // The menu is read in the same main-thread step as the click, so it shows the tray
                // before the install can take it away.
                menu_before = shell->recorder().tray()->menu_ids;
                shell->recorder().simulate_menu_click("update");
            });
            // Logged after the clean-up took the tray: a tray seen then is
            // the one brought back, with the window in the same main-thread
            // step.
            ASSERT_TRUE(eventually([&] { return logged_install_failure(*shell) && shell->recorder().tray(); }));
            (void)app.run_on_main_and_wait([&] {
                menu_after = shell->recorder().tray()->menu_ids;
                visible_after = shell->recorder().visible("main");
            });
            EXPECT_EQ(shell->item_text(), "安装更新 1.4.0（会重启Ferlix）");
        });
        EXPECT_THAT(shell->desktop_log(), Contains("update install: The operation was canceled by the user."));
        // The tray that comes back must offer the same entries in the same order.
        EXPECT_EQ(menu_after, menu_before) << visible;
        EXPECT_EQ(visible_after, visible);
        EXPECT_FALSE(shell->state()->quitting) << "the shell goes on";
    }
}

TEST_F(UpdateInstall, AStartThatFailsWhenTheTrayCannotComeBackEndsTheShellAsAQuitDoes)
{
    serve({ .package = "MZ\x90\0 NSIS installer for 1.4.0"s });
    // This shell's tray is not set-up's, so nothing can bring it back.
    auto shell = make_shell([](const plugins::InstallerLaunch&) -> Result<> {
        return fail(Error("The operation was canceled by the user."));
    });
    const int code = shell->run([&](const fw::App& app) {
        shell::run_update_cycle(app, shell->check_options());
        shell::install_pending_update(app);
        // Posting fails once the loop has ended, so this waits for the install task to end the
        // shell while the scenario itself is still running.
        EXPECT_TRUE(eventually([&] { return !app.post([] {}); })) << "the loop did not end";
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(shell->state()->quitting);
    // The cause of the failed start is logged first, then the reason why the shell cannot go on.
    EXPECT_THAT(shell->desktop_log(),
        ElementsAre("update install: The operation was canceled by the user.",
            "update install: the tray cannot come back: set-up made no tray"));
}

TEST_F(UpdateInstall, TwoTasksRaceForOneRecordAndOneGetsIt)
{
    // A 404 lets the winner fail early, so the test process goes on and the winner leaves exactly
    // one log line to count.
    serve({ .package = "MZ", .package_status = 404 });
    auto shell = make_shell();
    shell->run([&](const fw::App& app) {
        shell::run_update_cycle(app, shell->check_options());
        // Neither thread passes before both have arrived, so the two calls start as close together
        // as possible.
        std::latch start(2);
        auto task = [&] {
            start.arrive_and_wait();
            shell::install_pending_update(app);
        };
        std::thread first(task);
        std::thread second(task);
        first.join();
        second.join();
    });
    // One request and one line mean that one task took the record and the other found the slot
    // empty and returned without a trace.
    EXPECT_EQ(package_requests(), 1u);
    EXPECT_EQ(shell->desktop_log().size(), 1u);
}

TEST_F(UpdateInstall, AStartedInstallerEndsTheProcessWithExitCodeZero)
{
    // In this style the child is forked at the statement itself and keeps the parent's directory,
    // keys and server address. A child that ran the test again from the start would make its own
    // directory, and the parent would not find the report.
    GTEST_FLAG_SET(death_test_style, "fast");
    const std::string installer = "MZ\x90\0 NSIS installer for 1.4.0"s;
    serve({ .package = installer });
    const auto report = dir / "started.json";
    EXPECT_EXIT(
        {
            std::unique_ptr<UpdateShell> shell;
            shell = make_shell([&](const plugins::InstallerLaunch& launch) -> Result<> {
                // This runs in the child, whose memory and test results do not reach the parent,
                // so the facts go into a file for the parent to check.
                const nlohmann::json started {
                    { "program", launch.program },
                    { "parameters", launch.parameters },
                    { "installer", launch.installer.string() },
                    { "content", read_file(launch.installer) == installer },
                    { "tray_gone", !shell->recorder().tray() },
                    { "temp", shell->temp().string() },
                };
                // The temporary stream is flushed and closed at the end of this statement. That
                // must happen before returning, because a successful start ends the process.
                std::ofstream(report) << started.dump();
                return {};
            });
            shell->run([&](const fw::App& app) {
                shell::run_update_cycle(app, shell->check_options());
                (void)app.post([&] { shell->recorder().simulate_menu_click("update"); });
                // Keeps the scenario open, since its return would end the loop. The process is
                // expected to exit during this wait; if it does not, the exit code 3 below fails
                // the test.
                std::this_thread::sleep_for(std::chrono::seconds(30));
            });
            std::_Exit(3);
        },
        testing::ExitedWithCode(0), "");
    const auto started = nlohmann::json::parse(read_file(report));
    const fs::path installer_path = started["installer"].get<std::string>();
    EXPECT_EQ(installer_path.filename(), "Ferlix-1.4.0-installer.exe");
    // Two levels up from the file is the shell's temporary directory, so the installer lies in a
    // directory of its own directly below it.
    EXPECT_EQ(installer_path.parent_path().parent_path(), fs::path(started["temp"].get<std::string>()));
    EXPECT_TRUE(std::regex_match(
        installer_path.parent_path().filename().string(), std::regex("Ferlix-1\\.4\\.0-updater-[A-Za-z0-9]{6}")));
    EXPECT_EQ(started["program"], installer_path.string());
    // The shell's arguments follow "/ARGS" without the program path: of
    // "/opt/ferlix/ferlix-desktop" and "--hidden", just the second is passed on.
    EXPECT_EQ(started["parameters"], "/P /UPDATE /R /ARGS --hidden");
    EXPECT_TRUE(started["content"].get<bool>());
    // The clean-up takes the tray away before the installer is started, so the start function
    // already sees it gone.
    EXPECT_TRUE(started["tray_gone"].get<bool>());
}

} // namespace
} // namespace ferlix::test
