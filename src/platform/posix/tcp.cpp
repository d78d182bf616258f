/*
 * Tests whether a TCP connection can be made, using a non-blocking socket so that the wait can be
 * limited. The host is resolved first, then connect is started and poll waits for its outcome. The
 * time limit is counted from the start of that wait, so the name lookup is not part of it.
 */
#include "platform/tcp.h"

#include "platform/error_text.h"
#include "platform/file.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ferlix::platform {

Result<void> tcp_connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout)
{
    std::string name = host;
    // getaddrinfo takes IPv6 literals without brackets, so "[::1]" becomes "::1".
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    addrinfo hints {};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = AF_UNSPEC;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &found); rc != 0)
        return fail(std::string("failed to resolve ") + host + ": " + ::gai_strerror(rc));
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(found, ::freeaddrinfo);
    if (!found)
        return fail("no address for " + host);

    File socket(::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, found->ai_protocol));
    if (!socket.valid())
        return std::unexpected(last_system_error());
    const int fd = static_cast<int>(socket.native());
    if (::connect(fd, found->ai_addr, found->ai_addrlen) == 0)
        return {};
    if (errno != EINPROGRESS)
        return std::unexpected(last_system_error());

    pollfd waiter { fd, POLLOUT, 0 };
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The rest is computed anew after an interrupted poll: of 5000 ms, 3000 remain after 2000.
        // It is clamped at 0 because a negative timeout makes poll wait without limit.
        const int rc = ::poll(&waiter, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (rc > 0)
            break;
        if (rc == 0)
            return std::unexpected(system_error(ETIMEDOUT));
        if (errno != EINTR)
            return std::unexpected(last_system_error());
    }
    int error = 0;
    socklen_t length = sizeof error;
    // poll also wakes for a failed connect, so a ready socket proves nothing yet; SO_ERROR holds
    // the result, such as ECONNREFUSED.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return std::unexpected(last_system_error());
    if (error != 0)
        return std::unexpected(system_error(error));
    return {};
}

} // namespace ferlix::platform
