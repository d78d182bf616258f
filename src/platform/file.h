#pragma once
// An owned file handle (a descriptor on POSIX), closed when dropped. Handles
// are not inherited by child processes unless a process start hands them on.

#include "base/error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace ferlix::platform {

class File {
public:
    using Native = std::intptr_t;

    File() = default;
    explicit File(Native handle)
        : m_handle(handle)
    {
    }
    File(File&& other) noexcept
        : m_handle(other.release())
    {
    }
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { close(); }

    // Opens for appending only, creating the file and never truncating it;
    // other handles may read, write and delete the file meanwhile.
    static Result<File> open_append(const std::filesystem::path& path);

    bool valid() const { return m_handle != INVALID; }
    Native native() const { return m_handle; }
    Native release();
    void close();

    // Writes every byte (one system write unless the system writes less).
    Result<void> write_all(std::string_view bytes);
    // Reads up to buffer.size() bytes; 0 at the end. Interrupted reads are retried.
    Result<std::size_t> read(std::span<char> buffer);

    static constexpr Native INVALID = -1;

private:
    Native m_handle = INVALID;
};

struct Pipe {
    File read;
    File write;
};

Result<Pipe> create_pipe();

} // namespace ferlix::platform
