/*
 * Carries out file operations with POSIX calls and std::filesystem, and turns their failures into
 * Error values, or into false for the two tests. Descriptors are held by File and directory
 * streams by a unique_ptr, so each early return closes them. Reading and the fallback copy work in
 * blocks through File, which retries interrupted calls.
 */
#include "platform/files.h"

#include "base/json_string.h"
#include "platform/error_text.h"
#include "platform/file.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace ferlix::platform {

namespace {

// On POSIX the codes std::filesystem reports for failed system calls are errno values, so they get
// the same text as direct calls.
Error from_error_code(const std::error_code& ec)
{
    return system_error(ec.value());
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

} // namespace

bool is_file(const Path& path)
{
    struct stat st;
    // stat follows links, so a link to a regular file counts as a file.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const Path& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<std::string> read_file(const Path& path)
{
    // open fails with -1, which is File::INVALID, so the result can be wrapped before it is
    // checked.
    File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        return std::unexpected(last_system_error());
    std::string content;
    char buffer[16384];
    for (;;) {
        auto n = file.read(buffer);
        if (!n)
            return std::unexpected(n.error());
        // Only 0 marks the end, not a short read: 40000 bytes arrive as 16384, 16384 and 7232 when
        // the blocks are filled, then 0.
        if (*n == 0)
            return content;
        content.append(buffer, *n);
    }
}

Result<std::string> read_text_file(const Path& path)
{
    auto content = read_file(path);
    // A read error skips this check and is returned unchanged.
    if (content && !is_valid_utf8(*content))
        return fail("stream did not contain valid UTF-8");
    return content;
}

Result<void> write_file(const Path& path, std::string_view content)
{
    // O_TRUNC drops the old content at the open, before the first new byte is written.
    File file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!file.valid())
        return std::unexpected(last_system_error());
    return file.write_all(content);
}

Result<void> create_directories(const Path& path)
{
    std::error_code ec;
    // The ignored return value is false for an existing directory as well, so only ec tells a
    // failure.
    std::filesystem::create_directories(path, ec);
    if (ec)
        return std::unexpected(from_error_code(ec));
    return {};
}

Result<void> remove_tree(const Path& path)
{
    std::error_code ec;
    // A path that does not exist is no error here, whereas remove_file reports it.
    std::filesystem::remove_all(path, ec);
    if (ec)
        return std::unexpected(from_error_code(ec));
    return {};
}

Result<void> remove_file(const Path& path)
{
    if (::unlink(path.c_str()) != 0)
        return std::unexpected(last_system_error());
    return {};
}

Result<void> rename_path(const Path& from, const Path& to)
{
    // An existing target file is replaced in one step, as rename does on POSIX.
    if (::rename(from.c_str(), to.c_str()) != 0)
        return std::unexpected(last_system_error());
    return {};
}

Result<std::vector<DirEntry>> list_directory(const Path& path)
{
    std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
    if (!dir)
        return std::unexpected(last_system_error());
    std::vector<DirEntry> entries;
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart; it
        // must be cleared each round because earlier calls may have set it.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0)
                return std::unexpected(last_system_error());
            return entries;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            // Some file systems leave the type out of the listing.
            struct stat st;
            if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                return std::unexpected(last_system_error());
            // DT_FIFO just means none of the three kinds asked for; it becomes Other below.
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
        }
        const EntryKind kind = type == DT_DIR ? EntryKind::Directory
            : type == DT_LNK                  ? EntryKind::Link
            : type == DT_REG                  ? EntryKind::File
                                              : EntryKind::Other;
        // name points into the entry, which the next readdir may overwrite, so the text is copied.
        entries.push_back(DirEntry { Path(std::string(name)), kind });
    }
}

Result<void> copy_file(const Path& from, const Path& to)
{
    // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
    File source(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!source.valid())
        return std::unexpected(last_system_error());
    struct stat st;
    if (::fstat(static_cast<int>(source.native()), &st) != 0)
        return std::unexpected(last_system_error());
    // Tested on the open descriptor, so it is the very file that gets copied, and before the
    // target is opened, so a refusal leaves the target untouched.
    if (!S_ISREG(st.st_mode))
        return fail("the source path is not a regular file");
    const mode_t mode = st.st_mode & 07777;
    File target(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!target.valid())
        return std::unexpected(last_system_error());
    // The mode given to open is cut by the umask and ignored for an existing file; this sets the
    // bits exactly.
    if (::fchmod(static_cast<int>(target.native()), mode) != 0)
        return std::unexpected(last_system_error());

    const int in = static_cast<int>(source.native());
    const int out = static_cast<int>(target.native());
    bool kernel_copy = true;
    while (kernel_copy) {
        // Null offsets make the kernel advance both file positions, so the next round, or the
        // fallback below, continues where this one ended. A call moves at most 1 GiB, so larger
        // files need several rounds.
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n > 0)
            continue;
        if (n == 0)
            return {};
        if (errno == EINTR)
            continue;
        // Across file systems or on old kernels the kernel copy is refused;
        // fall back to reading and writing, from where it stopped.
        if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL)
            return std::unexpected(last_system_error());
        kernel_copy = false;
    }
    char buffer[65536];
    for (;;) {
        auto n = source.read(buffer);
        if (!n)
            return std::unexpected(n.error());
        if (*n == 0)
            return {};
        if (auto written = target.write_all(std::string_view(buffer, *n)); !written)
            return written;
    }
}

} // namespace ferlix::platform
