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
    // One append for the message and its line end: threads log at the same
    // time (boot, supervisor, tray, updates), and two appends would let their
    // lines run into each other.
    std::string line;
    line.reserve(message.size() + 1);
    line.append(message).push_back('\n');
    (void)file->write_all(line);
}

} // namespace ferlix::host
