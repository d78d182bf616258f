#include "main/update_install.h"

#include "main/app_state.h"

namespace ferlix::shell {

void install_pending_update(const fw::App& app)
{
    auto record = app_state(app)->pending_update.take();
    if (!record)
        return;
    // FIXME: download, verify and hand over once the updater exists.
}

} // namespace ferlix::shell
