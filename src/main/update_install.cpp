#include "main/update_install.h"

#include "host/logs.h"
#include "main/app_state.h"
#include "main/main_window.h"
#include "plugins/updater/updater.h"

#include <cstdlib>

namespace ferlix::shell {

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
    auto handed_over = updater->hand_over(*record, *verified, [&] {
        app.cleanup_before_exit();
        cleaned_up = true;
    });
    if (!handed_over) {
        log_failure(handed_over.error());
        // The clean-up took the tray away and hid the window; bring the
        // window back so the running shell is not left invisible.
        if (cleaned_up)
            show_main_window(app);
        return;
    }
    // The installer replaces this installation and starts the shell again;
    // nothing of this process may run on (the Host is stopped by the next
    // start's leftover check).
    std::_Exit(0);
}

} // namespace ferlix::shell
