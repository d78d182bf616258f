#include "main/boot.h"

#include "host/components.h"
#include "host/logs.h"
#include "host/pid_file.h"
#include "host/qel_home.h"
#include "host/seed.h"
#include "host/spawn_host.h"
#include "main/app_state.h"
#include "main/fatal.h"
#include "main/main_window.h"
#include "main/shutdown.h"
#include "main/supervise.h"
#include "main/tray_actions.h"
#include "platform/tcp.h"
#include "platform/thread.h"

namespace ferlix::shell {

std::string port_busy_message(std::uint16_t port)
{
    return "端口 " + std::to_string(port) + " 已被其他程序占用，Ferlix不会接管不是自己启动的服务。\n"
        + "请关闭占用该端口的程序后，从托盘菜单退出并重新打开Ferlix。";
}

void boot_thread(const fw::App& app, bool hidden)
{
    run_boot(app, !hidden);
}

void report_boot_error(const fw::App& app, std::string_view message)
{
    host::append_desktop_log(app.dirs(), "boot error: " + std::string(message));
    // A Host page has no status hook: without the splash page the message
    // would go nowhere.
    show_splash_page(app);
    set_status(app, message, true);
    show_main_window(app);
}

bool probe_port(const std::string& host, std::uint16_t port)
{
    // Any failure, a refusal or a time-out alike, counts as a free port.
    return platform::tcp_connect(host, port, PORT_PROBE_TIMEOUT).has_value();
}

void delayed_load_thread(const fw::App& app, const std::string& url)
{
    app.clock().sleep_for(HOME_PAGE_DELAY);
    navigate_main(app, url, true);
}

void run_boot(const fw::App& app, bool show)
{
    auto state = app_state(app);
    const LaunchConfig launch = clone_launch_config(state->launch);
    const auto dirs = app.dirs();

    set_status(app, "正在准备Ferlix…", false);

    auto paths = host::discover_runtime(dirs);
    if (!paths)
        return report_boot_error(app, paths.error().message());
    state->runtime.store(host::clone_runtime_paths(*paths));

    set_status(app, "正在读取数据目录…如果 macOS 询问是否允许Ferlix访问外接磁盘或文件，请点「允许」。", false);

    if (host::stop_leftover_host(paths->qel_bin)) {
        host::append_desktop_log(dirs, "stopped a Host left running by an earlier launch");
        app.clock().sleep_for(LEFTOVER_HOST_GRACE);
    }

    if (probe_port(launch.host, launch.port))
        return report_boot_error(app, port_busy_message(launch.port));

    auto home = host::qel_home();
    if (!home)
        return report_boot_error(app, home.error().message());
    auto install_dir = host::install_dir_for(*home, host::component_version(paths->runtime_json));
    if (!install_dir)
        return report_boot_error(app, install_dir.error().message());
    if (auto installed = host::ensure_components(*paths, *install_dir); !installed)
        return report_boot_error(app, installed.error().message());

    set_status(app, "正在安装Ferlix组件（离线，首次约半分钟）…", false);
    if (auto seeded = host::run_seed(dirs, *paths, *install_dir, launch.seed_recipe, "local"); !seeded) {
        host::append_desktop_log(dirs, "seed local: " + seeded.error().message());
        set_status(app, "Ferlix组件安装未完成（" + seeded.error().message() + "），先启动基础功能…", false);
    }

    set_status(app, "正在启动本机宿主…", false);
    // A quit that came during the boot has already run shutdown_host, which
    // found nothing to stop: start nothing then.
    if (state->quitting)
        return;
    auto spawned = host::spawn_host(dirs, *paths, launch.host, launch.port);
    if (!spawned)
        return report_boot_error(app, spawned.error().message());
    host::write_pid_file(spawned->child.id(), launch.port);
    state->child.store(std::move(spawned->child));
    if (stop_host_if_quitting(*state))
        return;

    auto url = host::wait_sign_in_url(spawned->receiver, app.clock());
    if (!url) {
        const auto log = host::logs_dir(dirs) / host::WEB_ERROR_LOG;
        return report_boot_error(app, "宿主 120 秒内没有就绪。日志：" + log.string());
    }
    navigate_main(app, *url, show);
    host::append_desktop_log(dirs, "host ready");

    const auto chat = host_page_url(launch.host, launch.port, "/ferlix/chat");
    require_thread(platform::spawn_detached_thread(
        platform::DEFAULT_THREAD_STACK, [app, chat] { delayed_load_thread(app, chat); }));
    require_thread(platform::spawn_detached_thread(platform::DEFAULT_THREAD_STACK,
        [app, paths = host::clone_runtime_paths(*paths), launch = clone_launch_config(launch)] {
            supervise(app, paths, launch);
        }));

    if (auto seeded = host::run_seed(dirs, *paths, *install_dir, launch.seed_recipe, "community"); !seeded)
        host::append_desktop_log(dirs, "seed community: " + seeded.error().message());
}

} // namespace ferlix::shell
