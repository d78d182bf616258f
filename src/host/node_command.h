#pragma once
// The prepared start of a Node script of the runtime, shared by the Host and
// the seed runs.

#include "host/runtime_paths.h"
#include "platform/process.h"

#include <optional>
#include <string>

namespace ferlix::host {

// bin_dir, the directory of Node, then the entries of `shell_path` (when
// set), joined by the platform's search-path rule; the empty text when the
// entries cannot be joined.
std::string compose_search_path(const RuntimePaths& paths, const std::optional<std::string>& shell_path);

// Node as the program; PATH, FERLIX_NODE, FERLIX_QEL_BIN,
// npm_config_update_notifier=false and NODE_ENV=production on top of the
// inherited environment; standard input from the null device; no console
// window. The caller adds arguments, directory and output streams.
platform::Command node_command(const RuntimePaths& paths);

} // namespace ferlix::host
