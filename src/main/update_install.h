#pragma once

#include "framework/app.h"

#include <string_view>

namespace ferlix::shell {

inline constexpr std::string_view UPDATE_INSTALL_LOG_PREFIX = "update install: ";

// Takes the pending update, downloads and verifies it and hands it to the
// installer; a started installer ends the process with exit code 0, a
// failure is only logged. Runs as a task on the async run time.
void install_pending_update(const fw::App& app);

} // namespace ferlix::shell
