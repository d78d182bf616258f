#include "main/tray_actions.h"

#include "framework/async_runtime.h"
#include "host/logs.h"
#include "main/app_state.h"
#include "main/main_window.h"
#include "main/shutdown.h"
#include "main/update_install.h"
#include "platform/files.h"
#include "platform/open_folder.h"
#include "plugins/autostart/autostart.h"

#include <cstdlib>

namespace ferlix::shell {

std::string host_page_url(std::string_view host, std::uint16_t port, std::string_view path)
{
    return "http://" + std::string(host) + ":" + std::to_string(port) + std::string(path);
}

namespace {

void toggle_autostart(const fw::App& app, AppState& state)
{
    auto manager = app.state().try_get<plugins::AutostartManager>();
    if (!manager)
        return;
    const auto enabled = manager->is_enabled();
    // A failed question counts as "not enabled": enabling is attempted.
    auto toggled = (enabled && *enabled) ? manager->disable() : manager->enable();
    if (!toggled)
        host::append_desktop_log(app.dirs(), "autostart: " + toggled.error().message());
    state.autostart_item.with([&](std::shared_ptr<fw::MenuItem>& item) {
        if (!item)
            return;
        // Asked again instead of derived from the toggle, so after a failed change the check mark
        // still shows what the manager reports.
        const auto now = manager->is_enabled();
        (void)item->set_checked(now && *now);
    });
}

void retire_legacy(AppState& state)
{
    state.legacy_item.with([](std::shared_ptr<fw::MenuItem>& item) {
        if (!item)
            return;
        (void)item->set_enabled(false);
        (void)item->set_text("旧版后台服务已停用");
    });
}

void open_logs(const fw::App& app)
{
    const auto dir = host::logs_dir(app.dirs());
    // A folder that cannot be made is opened all the same.
    (void)platform::create_directories(dir);
    (void)platform::open_folder(dir);
}

} // namespace

void quit_shell(const fw::App& app)
{
    shutdown_host(app);
    if (!app.exit(0)) {
        app.cleanup_before_exit();
        std::_Exit(0);
    }
}

void on_tray_menu_event(const fw::App& app, const std::string& id)
{
    auto state = app_state(app);
    if (id == "open") {
        show_main_window(app);
    } else if (id == "workbench") {
        navigate_main(app, host_page_url(state->launch.host, state->launch.port, "/ferlix/today"), true);
    } else if (id == "company") {
        navigate_main(app, host_page_url(state->launch.host, state->launch.port, "/ferlix/company"), true);
    } else if (id == "autostart") {
        toggle_autostart(app, *state);
    } else if (id == "update") {
        app.async_runtime().spawn([app] { install_pending_update(app); });
    } else if (id == "legacy") {
        retire_legacy(*state);
    } else if (id == "logs") {
        open_logs(app);
    } else if (id == "quit") {
        quit_shell(app);
    }
}

} // namespace ferlix::shell
