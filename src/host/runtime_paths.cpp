/*
 * Finds the runtime directory and the Node executable by walking ordered candidate lists in which
 * the first match wins, then derives the other paths from the runtime directory. discover_runtime
 * ends at the first piece it cannot find, with a text for the user. The manifest is kept as raw
 * text, which component_version parses on demand.
 */
#include "host/runtime_paths.h"

#include "base/json_text.h"
#include "host/logs.h"
#include "host/resource_dirs.h"
#include "host/unicode_text.h"
#include "platform/environment.h"
#include "platform/files.h"

#include <vector>

namespace ferlix::host {

namespace {

using Path = std::filesystem::path;

// The variable's value heads the list but is tested like the other candidates, so a wrong value
// falls through to the installed copies instead of causing an error.
std::vector<Path> candidates(const char* variable)
{
    std::vector<Path> list;
    if (auto value = platform::env_var(variable))
        list.emplace_back(*value);
    return list;
}

// Both parts are needed later: the script is what the Host start runs, and components copied
// without "plugins" would never count as installed.
bool is_runtime_dir(const Path& candidate)
{
    return platform::is_file(candidate / "qel/lib/bin.js") && platform::is_directory(candidate / "ferlix/plugins");
}

} // namespace

RuntimePaths clone_runtime_paths(const RuntimePaths& paths)
{
    return paths;
}

Result<Path> find_runtime_dir(const platform::AppDirs& dirs)
{
    auto list = candidates("FERLIX_RUNTIME");
    for (const auto& base : resource_base_dirs(dirs)) {
        list.push_back(base / "resources/runtime");
        list.push_back(base / "runtime");
    }
    for (const auto& candidate : list) {
        if (is_runtime_dir(candidate))
            return candidate;
    }
    return fail("安装包里缺少Ferlix运行时（resources/runtime）。请重新安装Ferlix。");
}

Result<Path> find_node(const platform::AppDirs& dirs)
{
    auto list = candidates("FERLIX_NODE");
    for (const auto& base : resource_base_dirs(dirs)) {
        // Four candidates for each base, in this order: resources/node/bin/node,
        // resources/node/node.exe, node/bin/node, node/node.exe. The variable, by contrast, names
        // the executable itself.
        for (const char* folder : { "resources/node", "node" }) {
            list.push_back(base / folder / "bin/node");
            list.push_back(base / folder / "node.exe");
        }
    }
    for (const auto& candidate : list) {
        if (platform::is_file(candidate))
            return candidate;
    }
    return fail("安装包里缺少 Node（resources/node）。请重新安装Ferlix。");
}

Result<RuntimePaths> discover_runtime(const platform::AppDirs& dirs)
{
    auto runtime = find_runtime_dir(dirs);
    if (!runtime)
        return std::unexpected(runtime.error());
    auto node = find_node(dirs);
    if (!node)
        return std::unexpected(node.error());
    // A manifest that cannot be read does not stop the launch: the text stays empty, and
    // component_version answers "dev" for it.
    std::string manifest = platform::read_text_file(*runtime / "runtime.json").value_or(std::string());
    append_desktop_log(
        dirs, "runtime " + decode_utf8_lossy(runtime->native()) + " node " + decode_utf8_lossy(node->native()));
    return RuntimePaths {
        .node = *node,
        .qel_bin = *runtime / "qel/lib/bin.js",
        .qel_dir = *runtime / "qel",
        .bin_dir = *runtime / "bin",
        .components_dir = *runtime / "ferlix",
        .runtime_json = std::move(manifest),
    };
}

std::string component_version(std::string_view runtime_json)
{
    const auto document = parse_json_text(runtime_json);
    if (document && document->is_object()) {
        // With {"ferlix":"0.3.0"} the result is 0.3.0; with {"ferlix":3} the member is no string
        // and the result is "dev".
        const auto member = document->find("ferlix");
        if (member != document->end() && member->is_string())
            return member->get<std::string>();
    }
    return "dev";
}

} // namespace ferlix::host
