#include "host/logs.h"

#include "host/qel_home.h"
#include "platform/files.h"

namespace ferlix::host {

std::filesystem::path logs_dir(const platform::AppDirs& dirs)
{
    if (dirs.app_log_dir)
        return *dirs.app_log_dir;
    if (auto home = qel_home())
        return *home / "logs";
    return std::filesystem::path(".") / "logs";
}

Result<platform::File> open_log_append(const platform::AppDirs& dirs, std::string_view name)
{
    const auto dir = logs_dir(dirs);
    if (auto created = platform::create_directories(dir); !created)
        return std::unexpected(created.error());
    return platform::File::open_append(dir / name);
}

void append_desktop_log(const platform::AppDirs& dirs, std::string_view message)
{
    auto file = open_log_append(dirs, DESKTOP_LOG);
    if (!file)
        return;
    (void)file->write_all(message);
    (void)file->write_all("\n");
}

} // namespace ferlix::host
