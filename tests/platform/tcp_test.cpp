/*
 * Checks tcp_connect against a real loopback listener, a port nobody listens on, and a name that
 * does not resolve.
 */
#include "platform/file.h"
#include "platform/tcp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace ferlix::platform {
namespace {

using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 with a port the system chose.
std::pair<File, std::uint16_t> listen_loopback()
{
    // The File owns the socket, so the port is listened on only as long as the returned pair
    // lives.
    File socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(static_cast<int>(socket.native()), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(static_cast<int>(socket.native()), 4);
    // The port was left at 0 for the bind, so the chosen one has to be asked for and converted
    // from network byte order.
    socklen_t length = sizeof address;
    ::getsockname(static_cast<int>(socket.native()), reinterpret_cast<sockaddr*>(&address), &length);
    return { std::move(socket), ntohs(address.sin_port) };
}

TEST(Tcp, ConnectsToAListener)
{
    // The listener must stay in scope, but nothing needs to accept: the system completes the
    // connection from the backlog.
    auto [listener, port] = listen_loopback();
    EXPECT_TRUE(tcp_connect("127.0.0.1", port, 500ms));
}

TEST(Tcp, RefusedAndUnresolvable)
{
    std::uint16_t port;
    {
        // The listener closes at the end of this block, which leaves a port that was free a moment
        // ago and now refuses.
        auto [listener, free_port] = listen_loopback();
        port = free_port;
    }
    auto refused = tcp_connect("127.0.0.1", port, 500ms);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Connection refused (os error 111)");
    // Names under .invalid are reserved and never resolve.
    EXPECT_FALSE(tcp_connect("no-such-host.invalid", 80, 500ms));
}

} // namespace
} // namespace ferlix::platform
