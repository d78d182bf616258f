#pragma once

#include "framework/app.h"

namespace ferlix::shell {

// Takes the pending update, downloads and verifies it and hands it to the
// installer; a failure is only logged. Runs as a task on the async run time.
void install_pending_update(const fw::App& app);

} // namespace ferlix::shell
