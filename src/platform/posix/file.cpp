/*
 * Implements the owned descriptor and the pipe with POSIX calls. Ownership moves through
 * release(), which leaves INVALID behind, so two File objects do not close the same descriptor
 * after a move. Descriptors are opened close-on-exec.
 */
#include "platform/file.h"

#include "platform/error_text.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace ferlix::platform {

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        // Without this the old descriptor would leak; the self check keeps a self-move from
        // closing the handle it should keep.
        close();
        m_handle = other.release();
    }
    return *this;
}

File::Native File::release()
{
    const Native handle = m_handle;
    m_handle = INVALID;
    return handle;
}

void File::close()
{
    // release() clears the handle first, so a second close() or the destructor does nothing.
    if (valid())
        ::close(static_cast<int>(release()));
}

Result<File> File::open_append(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return std::unexpected(last_system_error());
    return File(fd);
}

Result<void> File::write_all(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(static_cast<int>(m_handle), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(last_system_error());
        }
        // If 3 of 10 bytes were taken, the next round sends the other 7.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<std::size_t> File::read(std::span<char> buffer)
{
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(m_handle), buffer.data(), buffer.size());
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return std::unexpected(last_system_error());
    }
}

Result<Pipe> create_pipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::unexpected(last_system_error());
    return Pipe { File(fds[0]), File(fds[1]) };
}

} // namespace ferlix::platform
