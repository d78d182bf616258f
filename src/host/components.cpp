#include "host/components.h"

#include "host/copy_dir.h"
#include "platform/files.h"

#include <algorithm>

namespace ferlix::host {

namespace {

using Path = std::filesystem::path;

constexpr std::string_view INSTALL_MARKER = ".runtime.json";
// The marker is written here and renamed into place, so a write cut short
// never leaves a marker with part of its text.
constexpr std::string_view MARKER_DRAFT = ".runtime.json.partial";

// Files of its own that the shell keeps beside the version directories.
constexpr std::string_view KEPT_FILES[] = { "host.pid" };

char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Windows drops trailing dots and blanks from a name and ignores letter
// case, so there "..." names no directory of its own and "HOST.PID." is the
// pid file.
std::string_view windows_name(std::string_view name)
{
    while (!name.empty() && (name.back() == '.' || name.back() == ' '))
        name.remove_suffix(1);
    return name;
}

bool names_kept_file(std::string_view name)
{
    return std::ranges::any_of(KEPT_FILES, [&](std::string_view kept) {
        return std::ranges::equal(windows_name(name), kept, {}, ascii_lower, ascii_lower);
    });
}

bool is_plain_component(std::string_view name)
{
    if (windows_name(name).empty())
        return false;
    if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
        return false;
    const bool drive = name.size() >= 2 && name[1] == ':'
        && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
    return !drive && !names_kept_file(name);
}

Error invalid_version(std::string_view version)
{
    return Error("Ferlix组件版本号无效（" + std::string(version) + "），无法安装组件。请重新安装Ferlix。");
}

bool is_installed(const RuntimePaths& paths, const Path& install_dir)
{
    if (!platform::is_directory(install_dir / "plugins"))
        return false;
    auto marker = platform::read_text_file(install_dir / INSTALL_MARKER);
    return marker && *marker == paths.runtime_json;
}

} // namespace

Path staging_path(const Path& path)
{
    Path staged = path;
    staged.replace_extension("partial");
    return staged;
}

Result<Path> install_dir_for(const Path& qel_home, std::string_view version)
{
    Path install_dir = qel_home / "ferlix-app" / version;
    // A version ending in ".partial" would be its own staging directory.
    if (!is_plain_component(version) || staging_path(install_dir) == install_dir)
        return std::unexpected(invalid_version(version));
    return install_dir;
}

Result<void> ensure_components(const RuntimePaths& paths, const Path& install_dir)
{
    // The install removes the install and staging directories, so it must
    // never be pointed anywhere but a version directory of ferlix-app.
    const std::string leaf = install_dir.filename().native();
    const Path staging = staging_path(install_dir);
    if (!is_plain_component(leaf) || install_dir.parent_path().filename() != "ferlix-app" || staging == install_dir)
        return std::unexpected(invalid_version(leaf));

    if (is_installed(paths, install_dir))
        return {};

    (void)platform::remove_tree(staging);
    if (auto copied = copy_dir_recursive(paths.components_dir, staging); !copied)
        return std::unexpected(copied.error().with_prefix("复制Ferlix组件失败："));
    if (auto drafted = platform::write_file(staging / MARKER_DRAFT, paths.runtime_json); !drafted)
        return drafted;
    if (auto marked = platform::rename_path(staging / MARKER_DRAFT, staging / INSTALL_MARKER); !marked)
        return marked;
    // The marker goes first: a removal cut short must not leave it beside
    // what remains of the earlier copy.
    (void)platform::remove_file(install_dir / INSTALL_MARKER);
    (void)platform::remove_tree(install_dir);
    if (auto renamed = platform::rename_path(staging, install_dir); !renamed)
        return std::unexpected(renamed.error().with_prefix("安装Ferlix组件失败："));
    return {};
}

} // namespace ferlix::host
