/*
 * Forks a child that, while still root, takes a lock file and binds a Unix socket, then changes to
 * another user, listens and counts the bytes it is sent. Two pipes join it to the parent: closing
 * the control pipe ends the child, and the report pipe carries first a ready byte or a two-byte
 * failure, later the byte count. A start returns a listener only once the child listens; stopping
 * collects the count and reaps the child, and the destructor does the same.
 */
#include "foreign_listener.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace ferlix::test {

namespace {

void write_all(int fd, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

bool read_all(int fd, void* data, std::size_t size)
{
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The child's whole life: system calls only, as after a fork of a process
// with threads nothing else is safe.
[[noreturn]] void serve(const char* lock_path, const sockaddr_un& address, int control, int report)
{
    // A failure is the step's letter, then errno in one byte. No step uses 'R', so the first byte
    // alone tells the parent which case it has: a bind refused with EACCES arrives as 'b', 13.
    auto give_up = [report](char step) {
        const char failed[2] = { step, static_cast<char>(errno) };
        write_all(report, failed, sizeof failed);
        ::_exit(1);
    };
    // Lock and socket are made while still root, in the test's own
    // directory; the listening is done as the other user, which is what a
    // peer's credentials show.
    const int lock = ::open(lock_path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0)
        give_up('l');
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::unlink(address.sun_path);
    if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        give_up('b');
    // The user id goes last: once it is given up, the process may no longer change its groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(ForeignListener::NOBODY) != 0
        || ::setuid(ForeignListener::NOBODY) != 0)
        give_up('u');
    if (::listen(listener, 8) != 0)
        give_up('s');
    // Sent only after listen, so a connection made once start() has returned finds a listening
    // socket.
    write_all(report, "R", 1);

    std::uint64_t received = 0;
    for (;;) {
        pollfd polled[2] = { { control, POLLIN, 0 }, { listener, POLLIN, 0 } };
        if (::poll(polled, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Nothing is ever written to the control pipe. When its last write end closes, poll
        // reports a hang-up even though only POLLIN was asked for, so the child also ends if the
        // parent dies.
        if (polled[0].revents != 0)
            break;
        const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0)
            continue;
        // A sender sends and waits for the reply; one that sends nothing
        // closes its end.
        pollfd sent { peer, POLLIN, 0 };
        if (::poll(&sent, 1, 5000) > 0) {
            char buffer[4096];
            ssize_t n;
            // Takes what has arrived and stops at EAGAIN, since the sender keeps its end open
            // while it waits for the reply.
            while ((n = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT)) > 0 || (n < 0 && errno == EINTR))
                received += n > 0 ? static_cast<std::uint64_t>(n) : 0;
        }
        (void)::send(peer, "A", 1, MSG_NOSIGNAL);
        ::close(peer);
    }
    write_all(report, &received, sizeof received);
    ::_exit(0);
}

} // namespace

Result<ForeignListener> ForeignListener::start(const std::filesystem::path& lock, const std::filesystem::path& socket)
{
    if (::geteuid() != 0)
        return fail("making a process of another user needs root");
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The terminating null must fit as well: with Linux's 108-byte sun_path, 107 characters are
    // the most.
    if (socket.native().size() >= sizeof address.sun_path)
        return fail("socket path too long");
    std::memcpy(address.sun_path, socket.c_str(), socket.native().size() + 1);
    // Made before the fork, so the child has no memory to allocate.
    const std::string lock_path = lock.native();

    int control[2];
    int report[2];
    if (::pipe2(control, O_CLOEXEC) != 0)
        return fail(std::string("pipe: ") + std::strerror(errno));
    if (::pipe2(report, O_CLOEXEC) != 0) {
        ::close(control[0]);
        ::close(control[1]);
        return fail(std::string("pipe: ") + std::strerror(errno));
    }
    const pid_t pid = ::fork();
    // The child has to close its own copy of the control pipe's write end, or the parent's close
    // would never show as a hang-up.
    if (pid == 0) {
        ::close(control[1]);
        ::close(report[0]);
        serve(lock_path.c_str(), address, control[0], report[1]);
    }
    ::close(control[0]);
    ::close(report[1]);
    if (pid < 0) {
        ::close(control[1]);
        ::close(report[0]);
        return fail(std::string("fork: ") + std::strerror(errno));
    }
    // From here the object owns the pipes and the child, so the failure return below also closes
    // and reaps through the destructor.
    ForeignListener listener(pid, control[1], report[0]);
    char ready = 0;
    if (!read_all(report[0], &ready, 1) || ready != 'R') {
        char code = 0;
        (void)read_all(report[0], &code, 1);
        return fail(
            std::string("the listener of another user could not start (step ") + ready + "): " + std::strerror(code));
    }
    return listener;
}

ForeignListener::ForeignListener(pid_t pid, int control, int report)
    : m_pid(pid)
    , m_control(control)
    , m_report(report)
{
}

// The -1 left behind makes stop() on the moved-from object return at once, so the child is reaped
// and the pipes closed once.
ForeignListener::ForeignListener(ForeignListener&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1))
    , m_control(std::exchange(other.m_control, -1))
    , m_report(std::exchange(other.m_report, -1))
{
}

ForeignListener::~ForeignListener()
{
    (void)stop();
}

std::size_t ForeignListener::stop()
{
    if (m_pid < 0)
        return 0;
    ::close(std::exchange(m_control, -1));
    // The child writes its count only after the control pipe has closed, so reading before that
    // close would block for good. If the child died early, the read meets end of file.
    std::uint64_t received = 0;
    (void)read_all(m_report, &received, sizeof received);
    ::close(std::exchange(m_report, -1));
    const pid_t pid = std::exchange(m_pid, -1);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return static_cast<std::size_t>(received);
}

} // namespace ferlix::test
