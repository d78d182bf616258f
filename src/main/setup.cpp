#include "main/setup.h"

#include "framework/async_runtime.h"
#include "host/logs.h"
#include "host/resource_dirs.h"
#include "main/app_state.h"
#include "main/boot.h"
#include "main/fatal.h"
#include "main/main_window.h"
#include "main/tray_actions.h"
#include "main/update_check.h"
#include "platform/thread.h"
#include "plugins/autostart/autostart.h"

namespace ferlix::shell {

namespace {

constexpr std::string_view TRAY_ID = "tray";

// False covers three cases: no manager is registered, the query failed, or autostart is off. An
// unknown state thus shows as an unticked item and does not stop the tray from being built.
bool autostart_enabled(const fw::App& app)
{
    auto manager = app.state().try_get<plugins::AutostartManager>();
    if (!manager)
        return false;
    auto enabled = manager->is_enabled();
    return enabled && *enabled;
}

struct TrayItems {
    std::shared_ptr<fw::MenuItem> open, workbench, company, autostart, update, legacy, logs, quit, separator1,
        separator2;
};

// Built in this order: open, workbench, company, then the launch-at-login
// question and its check item, then update, legacy, logs, quit, then the
// two separators. The first failure ends the build.
Result<TrayItems> build_items(const fw::App& app)
{
    struct Plain {
        // Points at the member of items that receives the finished item.
        std::shared_ptr<fw::MenuItem>* slot;
        const char* id;
        const char* text;
        bool enabled;
    };
    // Creates the items in list order and stops at the first failure. Slots filled before it do no
    // harm, as the caller then returns the error and drops the whole set.
    const auto make = [&app](std::initializer_list<Plain> plain) -> Result<> {
        for (const auto& [slot, id, text, enabled] : plain) {
            auto made = app.create_menu_item(id, text, enabled);
            if (!made)
                return fail(made.error());
            *slot = std::move(*made);
        }
        return {};
    };

    TrayItems items;
    if (auto made = make({ { &items.open, "open", "打开Ferlix", true },
            { &items.workbench, "workbench", "工作台", true }, { &items.company, "company", "公司", true } });
        !made)
        return fail(made.error());
    auto autostart
        = app.create_check_item("autostart", "开机自动启动（后台运行循环与公司）", true, autostart_enabled(app));
    if (!autostart)
        return fail(autostart.error());
    items.autostart = std::move(*autostart);
    if (auto made = make({ { &items.update, "update", "已是最新版本", false },
            { &items.legacy, "legacy", "停用旧版后台服务（避免两个宿主）", false },
            { &items.logs, "logs", "打开日志目录", true },
            { &items.quit, "quit", "退出Ferlix（停止后台任务）", true } });
        !made)
        return fail(made.error());
    for (auto* separator : { &items.separator1, &items.separator2 }) {
        auto made = app.create_separator();
        if (!made)
            return fail(made.error());
        *separator = std::move(*made);
    }
    return items;
}

// The tray's menu as set-up built it, kept so the tray can come back.
struct TrayMenu {
    std::vector<std::shared_ptr<fw::MenuItem>> items;
};

Result<> create_shell_tray(const fw::App& app, std::vector<std::shared_ptr<fw::MenuItem>> menu)
{
    const auto& icon = app.context().default_window_icon;
    if (!icon)
        return fail("no app icon");
    fw::TrayOptions tray;
    tray.id = std::string(TRAY_ID);
    tray.icon = *icon;
    tray.tooltip = "Ferlix";
    tray.menu = std::move(menu);
    tray.menu_on_left_click = true;
    tray.on_menu_event = on_tray_menu_event;
    return app.create_tray(std::move(tray));
}

} // namespace

Result<> restore_tray(const fw::App& app)
{
    auto menu = app.state().try_get<TrayMenu>();
    if (!menu)
        return fail("set-up made no tray");
    return create_shell_tray(app, menu->items);
}

Result<LaunchConfig> load_launch_config(const fw::App& app)
{
    // The argument picks the overload that takes a list of directories, so this is no recursion.
    return load_launch_config(host::resource_base_dirs(app.dirs()));
}

Result<> setup_app(bool start_hidden, const fw::App& app)
{
    auto launch = load_launch_config(app);
    if (!launch)
        return fail(launch.error());

    // A refused second registration keeps the first in force.
    (void)app.state().manage(std::make_shared<AppState>(std::move(*launch)));
    auto state = app_state(app);

    auto items = build_items(app);
    if (!items)
        return fail(items.error());
    // `legacy` is built and kept but shown in no menu.
    std::vector<std::shared_ptr<fw::MenuItem>> menu { items->open, items->workbench, items->company, items->separator1,
        items->autostart, items->update, items->logs, items->separator2, items->quit };

    state->update_item.store(items->update);
    state->autostart_item.store(items->autostart);
    state->legacy_item.store(items->legacy);

    (void)app.state().manage(std::make_shared<TrayMenu>(TrayMenu { menu }));
    if (auto created = create_shell_tray(app, std::move(menu)); !created)
        return fail(created.error());

    if (auto window = app.get_window(MAIN_WINDOW)) {
        if (start_hidden)
            (void)window->hide();
        (void)window->on_window_event([app](fw::WindowEvent& event) { on_main_window_event(app, event); });
    }

    require_thread(platform::spawn_detached_thread(
        platform::DEFAULT_THREAD_STACK, [app, start_hidden] { boot_thread(app, start_hidden); }));

    app.async_runtime().spawn([app] { update_check_loop(app); });
    return {};
}

void on_main_window_event(const fw::App& app, fw::WindowEvent& event)
{
    if (event.kind() != fw::WindowEventKind::CloseRequested)
        return;
    event.prevent_close();
    // Hidden with no tray on screen, the shell could not be reached or ended
    // any more: on a desktop without a notification area (or before it has
    // shown the icon) the close ends the shell the tray's way.
    if (!app.is_tray_shown(TRAY_ID)) {
        // A second close before the exit takes effect finds the shell quitting.
        if (!app_state(app)->quitting) {
            host::append_desktop_log(app.dirs(), "no notification area: closing the window quits");
            quit_shell(app);
        }
        return;
    }
    if (auto window = app.get_window(MAIN_WINDOW))
        (void)window->hide();
}

} // namespace ferlix::shell
