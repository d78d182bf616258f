#include "main/supervise.h"

#include "host/logs.h"
#include "host/pid_file.h"
#include "host/spawn_host.h"
#include "main/app_state.h"
#include "main/boot.h"
#include "main/main_window.h"
#include "main/shutdown.h"
#include "main/tray_actions.h"

#include <algorithm>
#include <utility>

namespace ferlix::shell {

std::string give_up_message(std::string_view error_log_path)
{
    // The numbers come from the constants, so the text follows a change to them. Only whole
    // minutes are shown: 600 seconds give 10.
    return "宿主在 " + std::to_string(std::chrono::duration_cast<std::chrono::minutes>(RESTART_WINDOW).count())
        + " 分钟内意外退出了 " + std::to_string(MAX_RESTARTS) + " 次，已停止自动重启。日志："
        + std::string(error_log_path);
}

int RecentExits::record(Clock::TimePoint now)
{
    // An exit exactly RESTART_WINDOW old is dropped. With exits at 0 s and 100 s, a call at 600 s
    // removes the first and returns 1.
    std::erase_if(m_exits, [&](Clock::TimePoint t) { return t <= now - RESTART_WINDOW; });
    const auto earlier = static_cast<int>(m_exits.size());
    m_exits.push_back(now);
    return earlier;
}

Clock::Duration restart_backoff(int earlier)
{
    // The clamp keeps the index inside the table: 0 gives 1 s, 1 gives 5 s, and 2 or more give 30
    // s.
    return RESTART_BACKOFF[static_cast<std::size_t>(
        std::clamp(earlier, 0, static_cast<int>(RESTART_BACKOFF.size()) - 1))];
}

namespace {

enum class Poll { Empty, Running, Failed, Exited };

struct PollResult {
    Poll poll { Poll::Empty };
    std::string text; // the error, or the exit status
    std::optional<platform::Child> exited;
};

PollResult poll_child(AppState& state)
{
    return state.child.with([](std::optional<platform::Child>& child) -> PollResult {
        if (!child)
            return { Poll::Empty, {}, {} };
        auto status = child->try_wait();
        if (!status)
            return { Poll::Failed, status.error().message(), {} };
        if (!status->has_value())
            return { Poll::Running, {}, {} };
        // Taken out under the same lock.
        return { Poll::Exited, platform::exit_status_text(**status), std::exchange(child, std::nullopt) };
    });
}

} // namespace

void supervise(const fw::App& app, const host::RuntimePaths& paths, const LaunchConfig& launch)
{
    auto& clock = app.clock();
    const auto dirs = app.dirs();
    RecentExits recent_exits;

    for (;;) {
        clock.sleep_for(SUPERVISE_INTERVAL);
        auto state = app_state(app);
        if (state->quitting)
            return;

        auto polled = poll_child(*state);
        if (polled.poll == Poll::Failed)
            host::append_desktop_log(dirs, "supervise: cannot poll the Host: " + polled.text);
        if (polled.poll != Poll::Exited)
            continue;
        // What the Host started must not live on with the port.
        (void)polled.exited->stop_tree();

        host::remove_pid_file();
        host::append_desktop_log(dirs, "host exited unexpectedly (" + polled.text + ")");

        const int earlier = recent_exits.record(clock.now());

        if (earlier >= MAX_RESTARTS - 1) {
            const auto log = host::logs_dir(dirs) / host::WEB_ERROR_LOG;
            report_boot_error(app, give_up_message(log.string()));
            return;
        }

        set_status(app, "宿主意外退出，正在重启…", false);
        clock.sleep_for(restart_backoff(earlier));
        if (state->quitting)
            return;

        if (host::stop_leftover_host(paths.qel_bin))
            clock.sleep_for(LEFTOVER_HOST_GRACE);

        auto spawned = host::spawn_host(dirs, paths, launch.host, launch.port);
        if (!spawned) {
            host::append_desktop_log(dirs, "restart failed: " + spawned.error().message());
            continue;
        }
        host::write_pid_file(spawned->child.id(), launch.port);
        state->child.store(std::move(spawned->child));
        if (stop_host_if_quitting(*state))
            return;

        auto url = host::wait_sign_in_url(spawned->receiver, clock);
        if (!url) {
            host::append_desktop_log(dirs, "restarted host did not print a sign-in URL within 120 s");
            continue;
        }
        navigate_main(app, *url, false);
        host::append_desktop_log(dirs, "host restarted");
        const auto today = host_page_url(launch.host, launch.port, "/ferlix/today");
        clock.sleep_for(HOME_PAGE_DELAY);
        navigate_main(app, today, false);
    }
}

} // namespace ferlix::shell
