/*
 * Builds and runs the shell under test inside a private environment, then turns what it recorded
 * into lists that tests can compare. The constructor redirects the environment first, build
 * creates the app from it, and run needs the app from a successful build. While the loop occupies
 * the calling thread, a worker plays the scenario. Log lines come from the file in the temporary
 * directory, while statuses and navigations are parsed from the recorder's requests for the main
 * window.
 */
#include "shell_harness.h"

#include "config/context.h"
#include "framework/window.h"
#include "main/entry.h"
#include "plugins/autostart/autostart.h"

#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace ferlix::test {

std::filesystem::path fixture_path(std::string_view name)
{
    return std::filesystem::path(FERLIX_SOURCE_DIR) / "tests/fixtures" / name;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : m_name(std::move(name))
{
    // The old value is copied into m_old before the change, because setenv or unsetenv may
    // invalidate the pointer getenv returned.
    if (const char* old = std::getenv(m_name.c_str()))
        m_old = old;
    if (value)
        setenv(m_name.c_str(), value->c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

// Restores what the constructor found, and removes the variable if there was none. Overrides of
// the same name must therefore end in reverse order of creation.
ScopedEnv::~ScopedEnv()
{
    if (m_old)
        setenv(m_name.c_str(), m_old->c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

FixtureRuntime make_fixture_runtime(
    const std::filesystem::path& root, std::string_view host_script, std::string_view seed_script)
{
    namespace fs = std::filesystem;
    FixtureRuntime runtime { root / "runtime" };
    fs::create_directories(runtime.dir / "qel/lib");
    fs::create_directories(runtime.dir / "bin");
    fs::create_directories(runtime.dir / "ferlix/plugins");
    fs::create_directories(runtime.dir / "ferlix/desktop/scripts");
    // The shell script takes the place of bin.js, which works because the fixture's node is
    // /bin/sh. copy_file throws when the target exists, so a root can serve one call.
    fs::copy_file(fixture_path(host_script), runtime.dir / "qel/lib/bin.js");
    fs::copy_file(fixture_path(seed_script), runtime.dir / "ferlix/desktop/scripts/seed-kernel.mjs");
    std::ofstream(runtime.dir / "runtime.json") << R"({"ferlix": "0.3.0"})";
    return runtime;
}

std::uint16_t free_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 makes the kernel choose a free port at bind; getsockname then reads the choice back
    // in network byte order.
    addr.sin_port = 0;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

ShellHarness::ShellHarness()
    : ShellHarness(Options {})
{
}

ShellHarness::ShellHarness(Options options)
    : m_options(std::move(options))
    , m_recorder(std::make_shared<fw::HeadlessRecorder>())
{
    std::filesystem::create_directories(resources());
    // Collects the overrides so they last as long as the harness. The names differ, so the order
    // in which they are restored does not matter. Those given nullopt are unset, which keeps
    // values from the developer's own shell out of the tests.
    auto set = [&](const char* name, std::optional<std::string> value) {
        m_env.push_back(std::make_unique<ScopedEnv>(name, std::move(value)));
    };
    set("HOME", m_dir.path().string());
    set("QEL_HOME", qel_home().string());
    set("XDG_STATE_HOME", (m_dir / "state").string());
    set("XDG_CONFIG_HOME", (m_dir / "config").string());
    set("XDG_RUNTIME_DIR", (m_dir / "run").string());
    set("FERLIX_RUNTIME", std::nullopt);
    set("FERLIX_NODE", std::nullopt);
    set("FERLIX_POLICY_FILE", std::nullopt);
    if (m_options.launch_json)
        m_dir.write("resources-root/launch.json", *m_options.launch_json);
}

void ShellHarness::build(std::function<Result<>(const fw::App&)> setup)
{
    fw::Builder builder;
    builder.backend(std::make_unique<fw::HeadlessBackend>(m_recorder));
    builder.clock(*m_clock);
    builder.resource_dir(resources());
    if (m_options.with_autostart)
        builder.plugin(std::make_unique<plugins::Autostart>(std::vector<std::string> { "--hidden" }));
    builder.setup(std::move(setup));
    auto app = builder.build(
        config::generated_context(m_options.with_icon ? config::WindowIcon::Embedded : config::WindowIcon::None));
    // ASSERT_TRUE leaves this function on failure, so the line below never dereferences a failed
    // result.
    ASSERT_TRUE(app) << app.error().message();
    m_app.emplace(std::move(*app));
}

int run_scenario(const fw::App& app, std::function<void(const fw::App&)> scenario,
    std::function<void(const fw::App&, const fw::RunEvent&)> on_run_event)
{
    // Holds the scenario back until the Ready event. A promise can be set once, so this relies on
    // the loop reporting Ready a single time.
    std::promise<void> ready;
    auto ready_future = ready.get_future();
    // The thread borrows app and ready_future by reference, which is sound because the join below
    // comes before either goes out of scope.
    std::thread driver([&app, &ready_future, scenario = std::move(scenario)] {
        ready_future.wait();
        scenario(app);
        (void)app.exit(0);
    });
    // A copy: the loop's own handle, independent of the caller's.
    auto running = app;
    const int code = running.run([&](const fw::App& a, const fw::RunEvent& event) {
        if (event.kind == fw::RunEventKind::Ready)
            ready.set_value();
        // The caller's handler sees Ready after the worker was released, so the scenario may
        // already be running while Ready is handled.
        if (on_run_event)
            on_run_event(a, event);
    });
    driver.join();
    return code;
}

std::vector<std::string> read_lines(const std::filesystem::path& path)
{
    std::vector<std::string> lines;
    std::istringstream in(read_file(path));
    // A final newline adds no empty entry, but blank lines inside the file are kept: "a\n\nb\n"
    // gives "a", "" and "b".
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

int ShellHarness::run(std::function<void(const fw::App&)> scenario)
{
    return run_scenario(*m_app, std::move(scenario), shell::on_run_event);
}

std::vector<std::string> ShellHarness::desktop_log() const
{
    return read_lines(logs() / "ferlix-desktop.log");
}

std::vector<std::string> ShellHarness::statuses() const
{
    static constexpr std::string_view prefix = "eval window.__ferlixSetStatus && window.__ferlixSetStatus(";
    std::vector<std::string> texts;
    for (const auto& request : m_recorder->requests("main")) {
        if (!request.starts_with(prefix))
            continue;
        // The arguments are a JSON string, ", ", the flag and ")".
        const auto args = request.substr(prefix.size());
        // Searches from the end because the text may itself contain a comma and a space. For the
        // arguments "a, b", true) the last separator is at index 6, so the quoted part parses to
        // a, b and the rest is true), giving "!a, b".
        const auto flag_at = args.rfind(", ");
        const auto text = nlohmann::json::parse(args.substr(0, flag_at)).get<std::string>();
        const bool error = args.substr(flag_at + 2) == "true)";
        texts.push_back((error ? "!" : "") + text);
    }
    return texts;
}

std::vector<std::string> ShellHarness::navigations() const
{
    std::vector<std::string> urls;
    // The 9 below is the length of "navigate " with its space, leaving the bare URL.
    for (const auto& request : m_recorder->requests("main"))
        if (request.starts_with("navigate "))
            urls.push_back(request.substr(9));
    return urls;
}

} // namespace ferlix::test
