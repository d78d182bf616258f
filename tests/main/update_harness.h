#pragma once
// The shell's update road on the headless backend: the real updater plug-in
// (with the test CA and, where asked, a recording installer start), the
// shell's state with its tray item `update`, a fake clock, and a private
// environment (logs, qel home, temporary directory, no proxies).

#include "shell_harness.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

#include "framework/app.h"
#include "framework/headless/headless_backend.h"
#include "main/app_state.h"
#include "main/update_check.h"
#include "plugins/updater/updater.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ferlix::test {

struct UpdateShellOptions {
    // With a launch.json the shell's own set-up runs (tray, boot thread and
    // the update-check task); otherwise a set-up of the update item alone,
    // with `endpoint` and `channel` as the launch settings.
    std::optional<std::string> launch_json;
    std::optional<std::string> endpoint;
    std::string channel { "stable" };
    std::string pubkey; // the `pubkey` setting
    plugins::UpdaterOptions updater;
    std::vector<std::string> args { "/opt/ferlix/ferlix-desktop", "--hidden" };
};

class UpdateShell {
public:
    explicit UpdateShell(UpdateShellOptions options);

    // Runs the loop on this thread and `scenario` on a worker from the moment
    // the loop is ready; the scenario's return ends the loop. The loop's exit
    // code.
    int run(std::function<void(const fw::App&)> scenario);

    const fw::App& app() const { return *m_app; }
    FakeClock& clock() { return *m_clock; }
    fw::HeadlessRecorder& recorder() const { return *m_recorder; }
    std::shared_ptr<shell::AppState> state() const { return shell::app_state(*m_app); }
    const TempDir& dir() const { return m_dir; }
    std::filesystem::path temp() const { return m_dir / "tmp"; }
    std::filesystem::path qel_home() const { return m_dir / "qel"; }
    // Where the tests put the system-wide policy file.
    shell::UpdateCheckOptions check_options() const { return { .system_policy_file = m_dir / "etc/policy.json" }; }

    std::vector<std::string> desktop_log() const;
    // The item's text and enabled state, read directly (the loop has ended or
    // the caller is the main thread) or, from a worker, through the framework.
    std::string item_text() const;
    bool item_enabled() const;

private:
    TempDir m_dir;
    std::vector<std::unique_ptr<ScopedEnv>> m_env;
    // Lives to the end of the process: update tasks may sleep on it after the test.
    FakeClock* m_clock;
    std::shared_ptr<fw::HeadlessRecorder> m_recorder { std::make_shared<fw::HeadlessRecorder>() };
    std::optional<fw::App> m_app;
    std::atomic<bool> m_running { false };
};

// A route for the update server whose body is a manifest offering `version`
// for "windows-x86_64" at `url` with `signature`.
std::string windows_manifest(const std::string& version, const std::string& url, const std::string& signature);

} // namespace ferlix::test
