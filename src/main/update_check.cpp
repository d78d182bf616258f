#include "main/update_check.h"

namespace ferlix::shell {

void update_check_loop(const fw::App& app)
{
    auto& clock = app.clock();
    clock.sleep_for(UPDATE_FIRST_DELAY);
    for (;;) {
        run_update_cycle(app);
        clock.sleep_for(UPDATE_INTERVAL);
    }
}

void run_update_cycle(const fw::App&)
{
    // FIXME: resolve the channel and endpoint and ask the updater.
}

} // namespace ferlix::shell
