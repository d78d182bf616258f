/*
 * Builds a shell for update tests on the headless backend and gives tests a way to read its log
 * and tray item. The constructor first redirects the environment into a private directory, then
 * patches the updater settings, and then builds the app with either the shell's own set-up or a
 * small one that makes the update item and tray. Running a scenario marks the loop as active, and
 * the item readers use that mark to choose between the backend and the framework.
 */
#include "update_harness.h"

#include "config/context.h"
#include "framework/window.h"
#include "main/setup.h"
#include "main/tray_actions.h"

#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

namespace ferlix::test {

namespace {

FakeClock* lasting_clock()
{
    static std::mutex mutex;
    // The vector is allocated once and not deleted, so the clocks survive static destruction at
    // exit. Holding them by pointer keeps their addresses stable when the vector grows.
    static auto* clocks = new std::vector<std::unique_ptr<FakeClock>>;
    std::lock_guard lock(mutex);
    return clocks->emplace_back(std::make_unique<FakeClock>()).get();
}

} // namespace

UpdateShell::UpdateShell(UpdateShellOptions options)
    : m_clock(lasting_clock())
{
    std::filesystem::create_directories(temp());
    // The variables must be set before the builder runs, so that set-up sees the private paths.
    // They are held in a member declared after the directory and before the app, so they outlast
    // the app and are given up before the directory is.
    auto set = [&](const char* name, std::optional<std::string> value) {
        m_env.push_back(std::make_unique<ScopedEnv>(name, std::move(value)));
    };
    set("HOME", m_dir.path().string());
    set("QEL_HOME", qel_home().string());
    set("XDG_STATE_HOME", (m_dir / "state").string());
    set("TMPDIR", temp().string());
    set("FERLIX_POLICY_FILE", std::nullopt);
    // Cleared so that requests to the loopback server go there directly.
    for (const char* proxy : { "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
        set(proxy, std::nullopt);

    auto context
        = config::generated_context(options.launch_json ? config::WindowIcon::Embedded : config::WindowIcon::None);
    // Starts from the generated settings and replaces the key alone. This relies on the updater
    // being the first plug-in in the generated context.
    auto settings = nlohmann::json::parse(context.config.plugins.at(0).second);
    settings["pubkey"] = options.pubkey;
    context.config.plugins = { { "updater", settings.dump() } };

    fw::Builder builder;
    builder.backend(std::make_unique<fw::HeadlessBackend>(m_recorder));
    builder.clock(*m_clock);
    builder.resource_dir(m_dir / "resources");
    builder.plugin(std::make_unique<plugins::UpdaterPlugin>(options.args, std::move(options.updater)));
    if (options.launch_json) {
        m_dir.write("resources/launch.json", *options.launch_json);
        builder.setup([](const fw::App& app) { return shell::setup_app(false, app); });
    } else {
        shell::LaunchConfig launch = shell::default_launch_config();
        launch.updates = shell::UpdatesConfig { .endpoint = options.endpoint, .channel = options.channel };
        builder.setup([launch](const fw::App& app) -> Result<> {
            (void)app.state().manage(std::make_shared<shell::AppState>(shell::clone_launch_config(launch)));
            auto item = app.create_menu_item("update", "已是最新版本", false);
            if (!item)
                return fail(item.error());
            shell::app_state(app)->update_item.store(*item);
            fw::TrayOptions tray;
            tray.id = "tray";
            tray.icon = fw::Icon { { 0, 0, 0, 255 }, 1, 1 };
            tray.menu = { *item };
            tray.on_menu_event = [](const fw::App& a, const std::string& id) { shell::on_tray_menu_event(a, id); };
            return app.create_tray(std::move(tray));
        });
    }
    auto app = builder.build(std::move(context));
    if (!app) {
        // A constructor cannot use the fatal assertions of GoogleTest, so the failure is recorded
        // and construction ends without an app.
        ADD_FAILURE() << app.error().message();
        return;
    }
    m_app.emplace(std::move(*app));
}

int UpdateShell::run(std::function<void(const fw::App&)> scenario)
{
    m_running = true;
    const int code = run_scenario(*m_app, std::move(scenario));
    m_running = false;
    return code;
}

std::vector<std::string> UpdateShell::desktop_log() const
{
    return read_lines(m_dir / "state/ai.ferlix.desktop/logs/ferlix-desktop.log");
}

namespace {

std::shared_ptr<fw::MenuItem> update_item(const fw::App& app)
{
    return shell::app_state(app)->update_item.with([](auto& item) { return item; });
}

} // namespace

std::string UpdateShell::item_text() const
{
    auto item = update_item(*m_app);
    if (m_app->is_main_thread() || !m_running)
        return item->backend()->text();
    // A failed read through the framework shows up as an empty text, and below as a disabled item.
    return item->text().value_or("");
}

bool UpdateShell::item_enabled() const
{
    auto item = update_item(*m_app);
    if (m_app->is_main_thread() || !m_running)
        return item->backend()->is_enabled();
    return item->is_enabled().value_or(false);
}

std::string windows_manifest(const std::string& version, const std::string& url, const std::string& signature)
{
    // Nested pairs whose first element is a string become JSON objects. The entry is named
    // "windows-x86_64", which the updater reaches as its second choice after
    // "windows-x86_64-nsis".
    const nlohmann::json manifest {
        { "version", version },
        { "notes", "release notes" },
        { "pub_date", "2024-05-01T10:00:00Z" },
        { "platforms", { { "windows-x86_64", { { "url", url }, { "signature", signature } } } } },
    };
    return manifest.dump();
}

} // namespace ferlix::test
