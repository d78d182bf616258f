#pragma once
// Shared pieces of the Host tests: fixture scripts, runtime records that run
// a fixture with /bin/sh in the place of Node, and small waits.

#include "support/eventually.h"

#include "host/runtime_paths.h"
#include "platform/app_dirs.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace ferlix::test {

inline std::filesystem::path fixture(const char* name)
{
    return std::filesystem::path(FERLIX_SOURCE_DIR) / "tests/fixtures" / name;
}

inline std::filesystem::path dev_runtime()
{
    return std::filesystem::path(FERLIX_SOURCE_DIR) / "dev/runtime";
}

// A runtime whose "Node" is /bin/sh and whose Host script is `script`.
inline host::RuntimePaths shell_runtime(const std::filesystem::path& root, const std::filesystem::path& script)
{
    return host::RuntimePaths {
        .node = "/bin/sh",
        .qel_bin = script,
        .qel_dir = root,
        .bin_dir = root / "bin",
        .components_dir = root / "ferlix",
        .runtime_json = "{\"ferlix\":\"0.3.0\"}",
    };
}

// Directories as the framework would report them, with logs under `logs`.
inline platform::AppDirs app_dirs_with_logs(const std::filesystem::path& logs)
{
    return platform::AppDirs {
        .resource_dir = std::unexpected(Error("no resource dir in tests")),
        .executable = std::unexpected(Error("no executable in tests")),
        .app_log_dir = logs,
    };
}

} // namespace ferlix::test
