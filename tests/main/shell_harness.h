#pragma once
// The shell on the headless backend, with a fake clock and a private user
// environment: resources, qel home, logs and autostart entries all live in
// one temporary directory. The shell's detached threads outlive a test and
// read the environment a later test sets, so these tests run one per process
// (as ctest runs them), not many in one gtest run.

#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

#include "framework/app.h"
#include "framework/headless/headless_backend.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ferlix::test {

std::filesystem::path fixture_path(std::string_view name);

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// A runtime directory whose Host script is a fixture, run by /bin/sh.
struct FixtureRuntime {
    std::filesystem::path dir;
    std::filesystem::path node { "/bin/sh" };
};
FixtureRuntime make_fixture_runtime(
    const std::filesystem::path& root, std::string_view host_script, std::string_view seed_script = "seed-report.sh");

// A port on 127.0.0.1 that nothing listened on a moment ago.
std::uint16_t free_port();

// Runs the loop of `app` on this thread while `scenario` runs on a worker,
// from the moment set-up has returned; the scenario's return ends the loop.
int run_scenario(const fw::App& app, std::function<void(const fw::App&)> scenario,
    std::function<void(const fw::App&, const fw::RunEvent&)> on_run_event = {});

// The lines of a text file; none when it cannot be read.
std::vector<std::string> read_lines(const std::filesystem::path& path);

class ShellHarness {
public:
    struct Options {
        bool with_icon { true };
        bool with_autostart { true };
        std::optional<std::string> launch_json; // written into the resource dir
    };

    ShellHarness();
    explicit ShellHarness(Options options);

    // Builds the app with `setup` as its set-up hook.
    void build(std::function<Result<>(const fw::App&)> setup);

    // Runs the loop on this thread while `scenario` runs on a worker, from
    // the moment set-up has returned; the scenario's return ends the loop.
    int run(std::function<void(const fw::App&)> scenario);

    const fw::App& app() const { return *m_app; }
    fw::HeadlessRecorder& recorder() const { return *m_recorder; }
    FakeClock& clock() { return *m_clock; }
    const TempDir& dir() const { return m_dir; }
    std::filesystem::path logs() const { return m_dir / "state/ai.ferlix.desktop/logs"; }
    std::filesystem::path qel_home() const { return m_dir / "qel"; }
    std::filesystem::path resources() const { return m_dir / "resources-root"; }

    std::vector<std::string> desktop_log() const;
    // The texts of the status scripts evaluated in `main`, in order, with
    // "!" before an error text.
    std::vector<std::string> statuses() const;
    std::vector<std::string> navigations() const;

private:
    Options m_options;
    TempDir m_dir;
    // Never freed: the shell's detached threads sleep on it until the
    // process ends, after the harness is gone.
    FakeClock* m_clock { new FakeClock };
    std::shared_ptr<fw::HeadlessRecorder> m_recorder;
    std::optional<fw::App> m_app;
    std::vector<std::unique_ptr<ScopedEnv>> m_env;
};

} // namespace ferlix::test
