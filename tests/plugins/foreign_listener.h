#pragma once
// What a process of another user can do in a directory open to it: hold an
// instance's lock and listen on its socket, answer "taken" to every sender,
// and keep what it is sent. A forked child that gives up root for "nobody"
// plays it, so only a test running as root can have one.

#include "base/error.h"

#include <cstddef>
#include <filesystem>
#include <sys/types.h>

namespace ferlix::test {

class ForeignListener {
public:
    static constexpr uid_t NOBODY = 65534;

    // Fails, with the reason for skipping, when this process cannot make a
    // process of another user.
    static Result<ForeignListener> start(const std::filesystem::path& lock, const std::filesystem::path& socket);

    ForeignListener(ForeignListener&& other) noexcept;
    ForeignListener& operator=(ForeignListener&&) = delete;
    ForeignListener(const ForeignListener&) = delete;
    ForeignListener& operator=(const ForeignListener&) = delete;
    ~ForeignListener();

    // Ends the listener; the number of bytes that senders handed it.
    std::size_t stop();

private:
    ForeignListener(pid_t pid, int control, int report);

    pid_t m_pid;
    int m_control; // closed to end the child
    int m_report; // the child's ready byte, then its byte count
};

} // namespace ferlix::test
