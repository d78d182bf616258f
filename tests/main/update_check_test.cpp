/*
 * Checks how update policy text, policy file lookup and endpoint templates are turned into a
 * channel, then runs whole check cycles against a loopback HTTPS server. The pure functions are
 * driven by tables of input and result. The cycle tests share a fixture that owns the certificates
 * and the server, set the routes before the cycle that asks for them, and run the cycles on the
 * scenario's worker thread. Results are read back from the server's request list, the desktop log,
 * the tray item and the pending record. The last test holds the background loop at its sleeps to
 * check the timing.
 */
#include "support/temp_dir.h"
#include "update_harness.h"
#include "updater_fixtures.h"

#include "framework/async_runtime.h"
#include "main/update_check.h"

#include <condition_variable>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ferlix::test {
namespace {

namespace fs = std::filesystem;
using shell::ChannelAndPin;
using testing::ElementsAre;
using testing::IsEmpty;

TEST(UpdatePolicy, ChannelAndPinFromThePolicyText)
{
    // Text that is not valid JSON as a whole (a byte order mark, trailing text, an empty string)
    // gives "off". Valid JSON without a usable channel gives the fallback "stable". A channel
    // string is taken as written, so "" and "Off" come back unchanged. The two fields are judged
    // apart: channel 5 falls back to "stable" while the pin "1.4.0" beside it still counts. Of two
    // "updates" keys the last one wins. The NUL row gives its length because a plain C string
    // would end at the NUL.
    const std::vector<std::pair<std::string, ChannelAndPin>> cases {
        { "not json", { "off", std::nullopt } },
        { "\xEF\xBB\xBF{\"updates\": {\"channel\": \"beta\"}}", { "off", std::nullopt } },
        { "{} x", { "off", std::nullopt } },
        { std::string(R"({"updates": {"channel": "beta"}})") + std::string("\0x", 2), { "off", std::nullopt } },
        { "", { "off", std::nullopt } },
        { "{}", { "stable", std::nullopt } },
        { "[]", { "stable", std::nullopt } },
        { "null", { "stable", std::nullopt } },
        { R"({"updates": 5})", { "stable", std::nullopt } },
        { R"({"updates": {"channel": "beta"}})", { "beta", std::nullopt } },
        { R"({"updates": {"channel": ""}})", { "", std::nullopt } },
        { R"({"updates": {"channel": "Off"}})", { "Off", std::nullopt } },
        { R"(  {"updates": {"channel": "off"}}  )", { "off", std::nullopt } },
        { R"({"updates": {"channel": 5, "pinnedVersion": "1.4.0"}})", { "stable", "1.4.0" } },
        { R"({"updates": {"pinnedVersion": ""}})", { "stable", "" } },
        { R"({"updates": {"pinnedVersion": 1.4}})", { "stable", std::nullopt } },
        { R"({"updates": {"channel": "a"}, "updates": {"channel": "b"}})", { "b", std::nullopt } },
        { R"({"updates": {"channel": "beta", "more": [1, {"x": null}]}, "other": true})", { "beta", std::nullopt } },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(shell::channel_from_policy(text, "stable"), expected) << text;
    // The text arrives as a result, so a failed read can be passed straight in. It gives "off" and
    // not the fallback, the same as broken JSON.
    EXPECT_EQ(shell::channel_from_policy(fail("unreadable"), "stable"), (ChannelAndPin { "off", std::nullopt }));
}

TEST(UpdatePolicy, CandidatesInOrderTheFirstRegularFileWins)
{
    TempDir dir;
    // The third candidate is built from this variable, so it has to point into the test's
    // directory before the list is made.
    ScopedEnv qel("QEL_HOME", (dir / "qel").string());
    const auto system_file = dir / "etc/policy.json";
    {
        ScopedEnv env("FERLIX_POLICY_FILE", (dir / "env.json").string());
        // The list holds paths in order of precedence whether or not they exist; none of these
        // three files has been written yet.
        EXPECT_THAT(shell::policy_file_candidates(system_file),
            ElementsAre(dir / "env.json", system_file, dir / "qel/.ferlix/policy.json"));
    }
    ScopedEnv env("FERLIX_POLICY_FILE", (dir / "env-dir").string());
    // A directory at the first candidate does not count as a policy file. The other two paths are
    // still missing, so the search finds nothing.
    fs::create_directories(dir / "env-dir");
    // The list is computed once and reused below, so a changed answer comes from the file system
    // and not from the environment.
    const auto candidates = shell::policy_file_candidates(system_file);
    EXPECT_EQ(shell::find_policy_file(candidates), std::nullopt);

    dir.write("qel/.ferlix/policy.json", R"({"updates": {"channel": "home"}})");
    fs::create_directories(system_file.parent_path());
    // A link to a missing target is passed over and the search goes on to the home candidate. Once
    // the target is written, the same link counts as a regular file and wins, and the result is
    // the path of the link, not of its target.
    fs::create_symlink(dir / "missing.json", system_file);
    EXPECT_EQ(shell::find_policy_file(candidates), dir / "qel/.ferlix/policy.json");
    dir.write("missing.json", R"({"updates": {"channel": "system"}})");
    EXPECT_EQ(shell::find_policy_file(candidates), system_file);

    // A file that cannot be read as text turns checks off; the later valid
    // candidate is not looked at.
    dir.write("etc/policy.json", "\xff\xfe{}");
    EXPECT_EQ(
        shell::decide_channel(shell::find_policy_file(candidates), "stable"), (ChannelAndPin { "off", std::nullopt }));
    // No policy file at all leaves the launch channel in force, unlike a file that exists but
    // cannot be read.
    EXPECT_EQ(shell::decide_channel(std::nullopt, "stable"), (ChannelAndPin { "stable", std::nullopt }));
}

TEST(UpdatePolicy, TheWindowsSystemFileComesFromProgramData)
{
    // The ProgramData value is passed in as an argument, so the Windows rule can be checked on a
    // platform whose own default is the path under /etc. A trailing backslash in the value must
    // not be doubled.
    EXPECT_EQ(shell::windows_system_policy_file(std::string("D:\\Data")), "D:\\Data\\Ferlix\\policy.json");
    EXPECT_EQ(shell::windows_system_policy_file(std::string("D:\\Data\\")), "D:\\Data\\Ferlix\\policy.json");
    EXPECT_EQ(shell::windows_system_policy_file(std::nullopt), "C:\\ProgramData\\Ferlix\\policy.json");
    EXPECT_EQ(shell::default_system_policy_file(), "/etc/ferlix/policy.json");
}

TEST(UpdateEndpointTemplate, EveryPlaceholderIsReplacedWithoutEscaping)
{
    EXPECT_EQ(shell::replace_channel("https://u/{{channel}}/m-{{channel}}.json", "beta"), "https://u/beta/m-beta.json");
    // An empty channel leaves an empty path segment and so a double slash. The cycle test with an
    // empty policy channel expects exactly such a request.
    EXPECT_EQ(shell::replace_channel("https://u/{{channel}}/m.json", ""), "https://u//m.json");
    // The match is the inner "{{channel}}", so one brace stays on either side. The space, slash
    // and question mark go in as they are.
    EXPECT_EQ(shell::replace_channel("https://u/{{{channel}}}", "a b/?"), "https://u/{a b/?}");
    EXPECT_EQ(shell::replace_channel("https://u/{{chan}}", "beta"), "https://u/{{chan}}");
    // Inserted text is not searched again; otherwise a channel that spells the placeholder would
    // be replaced without end.
    EXPECT_EQ(shell::replace_channel("https://u/{{channel}}", "{{channel}}"), "https://u/{{channel}}");
}

// One check cycle at a time against a loopback HTTPS server.
class UpdateCheckCycle : public testing::Test {
protected:
    UpdateCheckCycle()
        : certs(make_test_certificates(dir / "tls"))
        , server(dir / "server", &certs)
    {
    }

    std::unique_ptr<UpdateShell> make_shell(std::optional<std::string> endpoint)
    {
        // The test CA lets the updater accept the loopback server's certificate. The target is
        // fixed so that the manifest's Windows entry is looked up on whatever machine runs the
        // test.
        UpdateShellOptions options;
        options.endpoint = std::move(endpoint);
        options.updater.extra_ca_file = certs.ca;
        options.updater.target = plugins::Target::windows_nsis();
        return std::make_unique<UpdateShell>(std::move(options));
    }

    // Runs `cycles` cycles in one loop run.
    void run_cycles(UpdateShell& shell, int cycles = 1, const std::function<void(int)>& between = {})
    {
        shell.run([&](const fw::App& app) {
            for (int i = 0; i < cycles; ++i) {
                // Runs ahead of cycle i, the first included, so a policy written at i == 0 is
                // already there for the first cycle.
                if (between)
                    between(i);
                shell::run_update_cycle(app, shell.check_options());
            }
        });
    }

    std::string manifest(const std::string& version)
    {
        // A check stores the download URL and signature without fetching or verifying the package;
        // both happen in the install task.
        return windows_manifest(version, "https://dl.example/Ferlix-setup.exe", "c2ln");
    }

    // The order of these members matters: the certificates are written below the directory, and
    // the server is given a pointer to the certificates. Destruction runs the other way, so the
    // server goes first.
    TempDir dir;
    TestCertificates certs;
    UpdateServer server;
};

TEST_F(UpdateCheckCycle, WithoutAnEndpointNoRequestIsMade)
{
    auto shell = make_shell(std::nullopt);
    shell->dir().write("etc/policy.json", R"({"updates": {"channel": "beta"}})");
    run_cycles(*shell);
    EXPECT_THAT(server.requests(), IsEmpty());
    EXPECT_THAT(shell->desktop_log(), IsEmpty());
}

TEST_F(UpdateCheckCycle, ChannelOffStopsRequestsUntilThePolicyGoes)
{
    server.set_routes({ { "/stable/latest.json", route(204) } });
    auto shell = make_shell(server.url("/{{channel}}/latest.json"));
    std::vector<size_t> seen;
    run_cycles(*shell, 3, [&](int i) {
        // Counts the requests made before cycle i. Cycles 0 and 1 run with the channel off, so all
        // three counts are 0; the policy is removed before cycle 2, which makes the single
        // request.
        seen.push_back(server.requests().size());
        if (i == 0)
            shell->dir().write("etc/policy.json", R"({"updates": {"channel": "off"}})");
        if (i == 2)
            fs::remove(shell->dir() / "etc/policy.json");
    });
    EXPECT_THAT(seen, ElementsAre(0u, 0u, 0u));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].url, "/stable/latest.json");
    EXPECT_THAT(shell->desktop_log(), IsEmpty());
}

TEST_F(UpdateCheckCycle, ThePolicyChannelAndTheQelHomeCandidateAreUsed)
{
    server.set_routes({ { "//latest.json", route(204) }, { "/beta/latest.json", route(204) } });
    auto shell = make_shell(server.url("/{{channel}}/latest.json"));
    // The policy is read anew in each cycle, so the rewrite between the two moves the second
    // request. An empty channel is used as it stands and does not fall back to "stable".
    run_cycles(*shell, 2, [&](int i) {
        if (i == 0)
            shell->dir().write("qel/.ferlix/policy.json", R"({"updates": {"channel": "beta"}})");
        else
            shell->dir().write("qel/.ferlix/policy.json", R"({"updates": {"channel": ""}})");
    });
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].url, "/beta/latest.json");
    EXPECT_EQ(requests[1].url, "//latest.json");
}

TEST_F(UpdateCheckCycle, AnHttpEndpointIsLoggedEveryCycleWithoutARequest)
{
    // Address and port are those of the running server, so the scheme alone is what gets the
    // endpoint refused.
    auto shell = make_shell("http://127.0.0.1:" + std::to_string(server.port()) + "/{{channel}}.json");
    run_cycles(*shell, 2);
    EXPECT_THAT(server.requests(), IsEmpty());
    EXPECT_THAT(shell->desktop_log(),
        ElementsAre("update check: The configured updater endpoint must use a secure protocol like `https`.",
            "update check: The configured updater endpoint must use a secure protocol like `https`."));
}

TEST_F(UpdateCheckCycle, AnEndpointThatIsNoUrlEndsTheCycleSilently)
{
    auto shell = make_shell("not a url {{channel}}");
    run_cycles(*shell);
    EXPECT_THAT(shell->desktop_log(), IsEmpty());
}

TEST_F(UpdateCheckCycle, FailuresAreLoggedAndNoUpdateIsSilent)
{
    // An older version counts as no update and stays silent. The last row shows the order of the
    // checks: 0.1.0 is below the 0.3.0 that was not offered either, yet the missing platform is
    // still reported, so platform lookup does not wait for a newer version.
    const std::vector<std::pair<nlohmann::json, std::vector<std::string>>> cases {
        { route(204), {} },
        { route(200, manifest("0.3.0")), {} },
        { route(503, "busy"), { "update check: Could not fetch a valid release JSON from the remote" } },
        { route(200, R"({"version": "1.4.0", "pub_date": "yesterday", "url": "https://d/p", "signature": "s"})"),
            { "update check: invalid value for `pub_date`: invalid year: four digits expected" } },
        { route(
              200, R"({"version": "0.1.0", "platforms": {"linux-x86_64": {"url": "https://d/p", "signature": "s"}}})"),
            { "update check: None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were "
              "found in the response `platforms` object" } },
    };
    for (const auto& [answer, log] : cases) {
        server.set_routes({ { "/stable.json", answer } });
        // A new shell for each row starts with an empty log and the item in its first state, so
        // the item checks below show that the cycle left it alone.
        auto shell = make_shell(server.url("/{{channel}}.json"));
        run_cycles(*shell);
        EXPECT_EQ(shell->desktop_log(), log) << answer.dump();
        EXPECT_EQ(shell->item_text(), "已是最新版本");
        EXPECT_FALSE(shell->item_enabled());
        EXPECT_FALSE(shell->state()->pending_update.take());
    }
}

TEST_F(UpdateCheckCycle, ANewerVersionRetitlesTheItemAndASecondOneReplacesIt)
{
    auto shell = make_shell(server.url("/{{channel}}.json"));
    std::vector<std::string> titles;
    std::vector<std::string> pending;
    shell->run([&](const fw::App& app) {
        auto state = shell::app_state(app);
        // Copies the shared handle out of the slot, so that the item can be read later without
        // holding on to the slot.
        auto item = state->update_item.with([](auto& slot) { return slot; });
        // The leading "v" is dropped before the version reaches the title and the record: "v1.4.0"
        // appears as "1.4.0" in both.
        for (const char* version : { "v1.4.0", "1.5.0-beta.2" }) {
            server.set_routes({ { "/stable.json", route(200, manifest(version)) } });
            shell::run_update_cycle(app, shell->check_options());
            titles.push_back(*item->text());
            EXPECT_TRUE(*item->is_enabled());
            // Looks at the record in place instead of taking it, because the take after the run
            // must still find the second one.
            state->pending_update.with([&](auto& record) { pending.push_back(record ? record->version : ""); });
        }
        // A later cycle without an update leaves both in place.
        server.set_routes({ { "/stable.json", route(204) } });
        shell::run_update_cycle(app, shell->check_options());
        titles.push_back(*item->text());
    });
    EXPECT_THAT(titles,
        ElementsAre("安装更新 1.4.0（会重启Ferlix）", "安装更新 1.5.0-beta.2（会重启Ferlix）",
            "安装更新 1.5.0-beta.2（会重启Ferlix）"));
    EXPECT_THAT(pending, ElementsAre("1.4.0", "1.5.0-beta.2"));
    auto record = shell->state()->pending_update.take();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->download_url, "https://dl.example/Ferlix-setup.exe");
    // The record carries the argument list the updater plug-in was built with; the install test
    // sees its tail again in the installer's parameters.
    EXPECT_EQ(record->args, (std::vector<std::string> { "/opt/ferlix/ferlix-desktop", "--hidden" }));
    EXPECT_THAT(shell->desktop_log(), IsEmpty());
}

TEST_F(UpdateCheckCycle, ThePinIsComparedAsText)
{
    // The pin is compared with the version after its leading "v" is dropped. An offer of "v1.4.0"
    // therefore meets the pin "1.4.0", while the pin "v1.4.0" keeps its own "v" and does not
    // match. An empty pin is still a pin and refuses the offer.
    const std::vector<std::tuple<std::string, std::string, bool>> cases {
        { "1.4.0", "v1.4.0", true },
        { "1.4.0", "1.4.0", true },
        { "v1.4.0", "1.4.0", false },
        { "1.4", "1.4.0", false },
        { "1.3.0", "1.4.0", false },
        { "", "1.4.0", false },
    };
    for (const auto& [pin, offered, accepted] : cases) {
        server.set_routes({ { "/stable.json", route(200, manifest(offered)) } });
        auto shell = make_shell(server.url("/{{channel}}.json"));
        // The pin is pasted into the JSON without escaping, so new cases must not contain quotes
        // or backslashes.
        shell->dir().write("etc/policy.json", R"({"updates": {"pinnedVersion": ")" + pin + "\"}}");
        run_cycles(*shell);
        EXPECT_EQ(shell->item_enabled(), accepted) << pin << " / " << offered;
        EXPECT_EQ(static_cast<bool>(shell->state()->pending_update.take()), accepted) << pin << " / " << offered;
    }
}

// Blocks each sleep of the update task until the test lets it go.
struct SleepGate {
    // Guards both counters. The one condition variable serves the sleeping task and the waiting
    // test alike, which is why both sides notify all.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Clock::Duration> sleeps;
    // A running count and not a flag, so a release given before its sleep begins is not lost.
    size_t released { 0 };

    void on_sleep(Clock::Duration duration)
    {
        std::unique_lock lock(mutex);
        sleeps.push_back(duration);
        cv.notify_all();
        // The number of this sleep, fixed under the lock: the second sleep gets 2 and goes on once
        // two releases have been given.
        const size_t mine = sleeps.size();
        cv.wait(lock, [&] { return released >= mine; });
    }
    // Waits until the task sleeps for the `n`th time.
    bool wait_for_sleep(size_t n)
    {
        std::unique_lock lock(mutex);
        // Gives false after 20 seconds, so a loop that does not reach its sleep fails the test
        // instead of hanging it.
        return cv.wait_for(lock, std::chrono::seconds(20), [&] { return sleeps.size() >= n; });
    }
    void release_one()
    {
        std::lock_guard lock(mutex);
        ++released;
        cv.notify_all();
    }
};

TEST_F(UpdateCheckCycle, TheScheduleWaitsNinetySecondsThenSixHoursAfterEachCycle)
{
    server.set_routes({ { "/stable.json", route(204) } });
    auto shell = make_shell(server.url("/{{channel}}.json"));
    // Shared with the task, which stays asleep in the gate after the test.
    auto gate = std::make_shared<SleepGate>();
    shell->clock().on_sleep([gate](Clock::Duration d) { gate->on_sleep(d); });
    std::vector<size_t> requests_at_sleep;
    std::string title_after_second_cycle;
    shell->run([&](const fw::App& app) {
        // The task outlives this scenario, so it takes its own copies of the app handle and the
        // options.
        app.async_runtime().spawn([app, options = shell->check_options()] { shell::update_check_loop(app, options); });
        for (size_t n = 1; n <= 3; ++n) {
            ASSERT_TRUE(gate->wait_for_sleep(n));
            requests_at_sleep.push_back(server.requests().size());
            // The task is held in its second sleep with one cycle behind it, so the new route is
            // in place before the second cycle asks.
            if (n == 2)
                server.set_routes({ { "/stable.json", route(200, manifest("2.0.0")) } });
            // The third sleep is not released, so no further cycle runs while the shell is being
            // taken down.
            if (n == 3)
                title_after_second_cycle = shell->state()->update_item.with([](auto& item) { return *item->text(); });
            else
                gate->release_one();
        }
    });
    using std::chrono::seconds;
    std::lock_guard lock(gate->mutex);
    EXPECT_THAT(gate->sleeps, ElementsAre(seconds(90), seconds(21600), seconds(21600)));
    // Each wait starts only once the cycle before it has ended.
    EXPECT_THAT(requests_at_sleep, ElementsAre(0u, 1u, 2u));
    EXPECT_EQ(title_after_second_cycle, "安装更新 2.0.0（会重启Ferlix）");
}

} // namespace
} // namespace ferlix::test
