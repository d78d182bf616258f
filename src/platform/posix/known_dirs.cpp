/*
 * Finds the running program's own file through /proc and derives the per-user log directory from
 * environment variables, without creating it.
 */
#include "platform/known_dirs.h"

#include "platform/environment.h"
#include "platform/error_text.h"

#include <climits>
#include <unistd.h>

namespace ferlix::platform {

Result<std::filesystem::path> executable_path()
{
    std::string buffer(PATH_MAX, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0)
        return std::unexpected(last_system_error());
    // readlink writes no terminator and returns the length, so the buffer is cut to n; otherwise
    // the path would carry trailing NULs.
    buffer.resize(static_cast<std::size_t>(n));
    return std::filesystem::path(buffer);
}

Result<std::filesystem::path> user_log_dir(std::string_view identifier)
{
    // The XDG rule: a relative value is invalid and is ignored.
    std::filesystem::path state;
    if (auto xdg = env_var("XDG_STATE_HOME"); xdg && !xdg->empty() && xdg->front() == '/')
        state = *xdg;
    else if (auto home = env_var("HOME"); home && !home->empty())
        state = std::filesystem::path(*home) / ".local" / "state";
    else
        return fail("neither XDG_STATE_HOME nor HOME is set");
    // With HOME=/home/u, no XDG value and identifier app, this gives
    // /home/u/.local/state/app/logs.
    return state / identifier / "logs";
}

} // namespace ferlix::platform
