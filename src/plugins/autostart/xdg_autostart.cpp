/*
 * Keeps one desktop entry file in the user's autostart directory and treats its presence and
 * content as the state of launch at login. entry_path picks the file and entry_text its content;
 * enable puts the two together on disk, disable removes the file, and is_enabled reads it back and
 * undoes the same escaping and quoting to find the program. These three hold m_mutex for the whole
 * call, so calls on one object do not overlap; entry_path and entry_text take no lock, which lets
 * the three call them while holding it.
 */
#include "plugins/autostart/xdg_autostart.h"

#include "platform/environment.h"
#include "platform/error_text.h"
#include "plugins/autostart/desktop_entry.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ferlix::plugins {

namespace {

Error os_error(const std::string& what, int code)
{
    return Error(what + ": " + platform::system_error_text(code), code);
}

Result<std::filesystem::path> config_home()
{
    // A relative XDG value is invalid and ignored.
    if (auto xdg = platform::env_var_raw("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/')
        return std::filesystem::path(*xdg);
    if (auto home = platform::env_var_raw("HOME"); home && !home->empty())
        return std::filesystem::path(*home) / ".config";
    return fail("neither XDG_CONFIG_HOME nor HOME is set");
}

Result<> write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::unexpected(platform::last_system_error());
        // write may take fewer bytes than asked, so the loop carries on with the remainder.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Missing is none; any other failure to read is an error.
Result<std::optional<std::string>> read_if_present(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::optional<std::string> {};
        return std::unexpected(os_error("cannot read the autostart entry " + path.string(), errno));
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // close may change errno, so the code is kept first.
            const int code = errno;
            ::close(fd);
            return std::unexpected(os_error("cannot read the autostart entry " + path.string(), code));
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return std::optional<std::string>(std::move(text));
}

} // namespace

std::shared_ptr<AutostartManager> make_autostart_manager(AutostartEntry entry)
{
    return std::make_shared<XdgAutostart>(std::move(entry));
}

XdgAutostart::XdgAutostart(AutostartEntry entry, std::optional<std::filesystem::path> config_home)
    : m_entry(std::move(entry))
    , m_config_home(std::move(config_home))
{
}

Result<std::filesystem::path> XdgAutostart::entry_path() const
{
    const auto& name = m_entry.app_name;
    // The name becomes a file name: a slash would lead into another directory and a leading dot
    // would hide the file. With Demo and /home/u/.config the result is
    // /home/u/.config/autostart/Demo.desktop.
    if (name.empty() || name.front() == '.' || name.find('/') != std::string::npos)
        return fail("the name \"" + name + "\" cannot name an autostart entry");
    auto home = m_config_home ? Result<std::filesystem::path>(*m_config_home) : config_home();
    if (!home)
        return std::unexpected(home.error());
    return *home / "autostart" / (name + ".desktop");
}

Result<std::string> XdgAutostart::entry_text() const
{
    auto name = escape_value(m_entry.app_name);
    if (!name)
        return fail(name.error().with_prefix("the application name cannot go into an autostart entry: "));
    // Two layers, the inner one first: exec_command quotes for the command line, then escape_value
    // escapes the result for the file. is_enabled takes them off in the reverse order.
    auto exec = escape_value(exec_command(m_entry.executable.native(), m_entry.args));
    if (!exec)
        return fail(exec.error().with_prefix("the command cannot go into an autostart entry: "));
    return "[Desktop Entry]\nType=Application\nName=" + *name + "\nExec=" + *exec + "\n";
}

Result<> XdgAutostart::enable()
{
    std::lock_guard lock(m_mutex);
    auto path = entry_path();
    if (!path)
        return std::unexpected(path.error());
    auto text = entry_text();
    if (!text)
        return std::unexpected(text.error());

    const auto dir = path->parent_path();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        return std::unexpected(os_error("cannot create the directory " + dir.string(), ec.value()));

    // A reader never sees half a file: write a sibling, then rename it over.
    std::string temp = (dir / ("." + path->filename().string() + ".XXXXXX")).string();
    // mkostemp fills in the X characters inside temp itself, so temp names the real file for the
    // rename and unlink below. Should it fail, there is nothing to remove.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(os_error("cannot write the autostart entry " + path->string(), errno));
    auto written = write_all(fd, *text);
    // mkostemp gives access to the owner only, hence the fchmod. fsync comes before the rename so
    // that a crash does not leave the final name on content that never reached the disk.
    if (written && (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0))
        written = std::unexpected(platform::last_system_error());
    // The descriptor is closed whatever happened before, but a close error is kept only when no
    // earlier step failed.
    if (::close(fd) != 0 && written)
        written = std::unexpected(platform::last_system_error());
    if (written && ::rename(temp.c_str(), path->c_str()) != 0)
        written = std::unexpected(platform::last_system_error());
    if (!written) {
        ::unlink(temp.c_str());
        return std::unexpected(
            written.error().with_prefix("cannot write the autostart entry " + path->string() + ": "));
    }
    return {};
}

Result<> XdgAutostart::disable()
{
    std::lock_guard lock(m_mutex);
    auto path = entry_path();
    if (!path)
        return std::unexpected(path.error());
    if (::unlink(path->c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
        return std::unexpected(os_error("cannot remove the autostart entry " + path->string(), errno));
    return {};
}

Result<bool> XdgAutostart::is_enabled()
{
    std::lock_guard lock(m_mutex);
    auto path = entry_path();
    if (!path)
        return std::unexpected(path.error());
    auto text = read_if_present(*path);
    if (!text)
        return std::unexpected(text.error());
    if (!*text)
        return false;

    auto keys = read_desktop_entry(**text);
    if (!keys)
        return false;
    const auto value = [&](std::string_view key) -> std::optional<std::string> {
        const auto it = keys->find(key);
        if (it == keys->end())
            return std::nullopt;
        return unescape_value(it->second);
    };
    // A missing key gives nullopt, which differs from every string: without Type the entry is off,
    // while without Hidden or the GNOME key it can still be on.
    if (value("Type") != "Application" || value("Hidden") == "true" || value("X-GNOME-Autostart-enabled") == "false")
        return false;
    const auto exec = value("Exec");
    if (!exec)
        return false;
    const auto argv = split_exec(*exec);
    // Compares the path text exactly and ignores the arguments, so an entry with other arguments
    // still counts, while one for another path, such as after a move, does not.
    return argv && !argv->empty() && argv->front() == m_entry.executable.native();
}

} // namespace ferlix::plugins
