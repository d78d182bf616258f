/*
 * Builds the command that starts Node for its callers, with a PATH that puts the runtime's own
 * directories ahead of the inherited entries, so a program looked up by name is found there first.
 */
#include "host/node_command.h"

#include "platform/environment.h"
#include "platform/search_path.h"

namespace ferlix::host {

std::string compose_search_path(const RuntimePaths& paths, const std::optional<std::string>& shell_path)
{
    std::vector<std::string> entries { paths.bin_dir.native() };
    // A bare "node" has no parent path and adds no entry. With bin_dir /r/bin and node
    // /n/bin/node, a PATH of /usr/bin gives /r/bin, /n/bin, /usr/bin.
    if (paths.node.has_parent_path())
        entries.push_back(paths.node.parent_path().native());
    if (shell_path) {
        for (auto& entry : platform::split_search_path(*shell_path))
            entries.push_back(std::move(entry));
    }
    return platform::join_search_path(entries).value_or(std::string());
}

platform::Command node_command(const RuntimePaths& paths)
{
    platform::Command command(paths.node);
    command.env("PATH", compose_search_path(paths, platform::env_var_raw("PATH")))
        .env("FERLIX_NODE", paths.node.native())
        .env("FERLIX_QEL_BIN", paths.qel_bin.native())
        .env("npm_config_update_notifier", "false")
        .env("NODE_ENV", "production")
        .set_stdin(platform::Stdio::null())
        .creation_flags(platform::CREATE_NO_WINDOW);
    return command;
}

} // namespace ferlix::host
