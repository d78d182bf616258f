#pragma once
// Finding the installation's Host runtime and Node, and the record the shell
// keeps of them for the whole launch.

#include "base/error.h"
#include "platform/app_dirs.h"

#include <filesystem>
#include <string>

namespace ferlix::host {

struct RuntimePaths {
    std::filesystem::path node; // the Node executable
    std::filesystem::path qel_bin; // the Host script, runtime/qel/lib/bin.js
    std::filesystem::path qel_dir; // the Host's working directory, runtime/qel
    std::filesystem::path bin_dir; // first entry of PATH for Node scripts, runtime/bin
    std::filesystem::path components_dir; // what is installed into the qel home, runtime/ferlix
    std::string runtime_json; // runtime.json as UTF-8 text; empty when unreadable
};

RuntimePaths clone_runtime_paths(const RuntimePaths& paths);

// FERLIX_RUNTIME, then "resources/runtime" and "runtime" of each resource
// base directory: the first holding the file qel/lib/bin.js and the
// directory ferlix/plugins.
Result<std::filesystem::path> find_runtime_dir(const platform::AppDirs& dirs);

// FERLIX_NODE, then node/bin/node and node.exe under "resources/node" and
// "node" of each resource base directory: the first that is a file.
Result<std::filesystem::path> find_node(const platform::AppDirs& dirs);

// Finds both, reads runtime.json, logs where they are and builds the record.
Result<RuntimePaths> discover_runtime(const platform::AppDirs& dirs);

// The string member "ferlix" of the manifest's top-level object; "dev" in
// every other case, a text that is not strictly JSON included (a byte order
// mark, anything after the value).
std::string component_version(std::string_view runtime_json);

} // namespace ferlix::host
