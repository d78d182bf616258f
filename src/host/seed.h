#pragma once
// Running the seed script of the installed components.

#include "base/error.h"
#include "host/runtime_paths.h"
#include "platform/app_dirs.h"

#include <filesystem>
#include <string_view>

namespace ferlix::host {

inline constexpr std::string_view SEED_LOG = "ferlix-seed.log";

// Runs `node <install_dir>/desktop/scripts/seed-kernel.mjs --phase=<phase>`
// in install_dir with FERLIX_SEED=<recipe>, both output streams appended to
// ferlix-seed.log, and waits for it without a time limit.
Result<void> run_seed(const platform::AppDirs& dirs, const RuntimePaths& paths,
    const std::filesystem::path& install_dir, std::string_view recipe, std::string_view phase);

} // namespace ferlix::host
