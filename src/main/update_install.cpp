#include "main/update_install.h"

#include "framework/backend.h"
#include "framework/window.h"
#include "host/logs.h"
#include "main/app_state.h"
#include "main/main_window.h"
#include "main/setup.h"
#include "main/shutdown.h"
#include "plugins/updater/updater.h"

#include <cstdlib>

namespace ferlix::shell {

namespace {

bool main_window_visible(const fw::App& app)
{
    bool visible = false;
    (void)app.run_on_main_and_wait([&] {
        auto window = app.get_window(MAIN_WINDOW);
        if (auto* backend = window ? window->backend() : nullptr)
            visible = backend->is_visible();
    });
    return visible;
}

// The clean-up before exit took the tray away and hid the window, yet no
// installer runs: the shell goes on as it was, or, when its tray cannot come
// back, ends the way a quit from the tray does, never left running with no
// way to quit it.
void carry_on_without_installer(const fw::App& app, bool window_was_visible)
{
    Result<> restored = fail("the event loop has ended");
    (void)app.run_on_main_and_wait([&] {
        restored = restore_tray(app);
        if (restored && window_was_visible)
            if (auto window = app.get_window(MAIN_WINDOW))
                (void)window->show();
    });
    if (restored)
        return;
    host::append_desktop_log(app.dirs(),
        std::string(UPDATE_INSTALL_LOG_PREFIX) + "the tray cannot come back: " + restored.error().message());
    shutdown_host(app);
    (void)app.exit(0);
}

} // namespace

void install_pending_update(const fw::App& app)
{
    // The record is not put back: a failed attempt waits for the next check.
    auto record = app_state(app)->pending_update.take();
    if (!record)
        return;

    auto log_failure = [&](const Error& error) {
        host::append_desktop_log(app.dirs(), std::string(UPDATE_INSTALL_LOG_PREFIX) + error.message());
    };
    auto updater = app.state().try_get<plugins::Updater>();
    if (!updater) {
        log_failure(Error("the updater plug-in is not registered"));
        return;
    }
    auto package = updater->download(*record);
    if (!package) {
        log_failure(package.error());
        return;
    }
    auto verified = updater->verify(*record, std::move(*package));
    if (!verified) {
        log_failure(verified.error());
        return;
    }
    bool cleaned_up = false;
    bool window_was_visible = false;
    auto handed_over = updater->hand_over(*record, *verified, [&] {
        window_was_visible = main_window_visible(app);
        app.cleanup_before_exit();
        cleaned_up = true;
    });
    if (!handed_over) {
        log_failure(handed_over.error());
        if (cleaned_up)
            carry_on_without_installer(app, window_was_visible);
        return;
    }
    // The installer replaces this installation and starts the shell again;
    // nothing of this process may run on (the Host is stopped by the next
    // start's leftover check).
    std::_Exit(0);
}

} // namespace ferlix::shell
