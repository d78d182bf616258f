// The whole Host road on the development runtime: found, installed into a
// temporary qel home, seed run, Host started, sign-in URL received, Host
// stopped, pid file gone.
#include "../platform/test_env.h"
#include "host_test_support.h"
#include "support/temp_dir.h"

#include "host/components.h"
#include "host/logs.h"
#include "host/pid_file.h"
#include "host/qel_home.h"
#include "host/runtime_paths.h"
#include "host/seed.h"
#include "host/spawn_host.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process_tree.h"
#include "platform/search_path.h"
#include "platform/tcp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ferlix::host {
namespace {

using namespace std::chrono_literals;
using test::read_file;
using test::TempDir;

// An HTTP GET over a plain socket; the status line and body.
std::string http_get(std::uint16_t port, const std::string& target)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A refused connection yields an empty string, which then fails the caller's check for a
    // status line.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return {};
    }
    // Connection: close makes the server end the connection after its reply. The read loop below
    // relies on that end, as it does not look at a content length.
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    (void)::write(fd, request.data(), request.size());
    std::string response;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        response.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return response;
}

// Node as found on this machine's search path.
std::optional<std::filesystem::path> machine_node()
{
    // An empty entry is skipped, because joined with "node" it would name a file in the current
    // directory.
    for (const auto& entry : platform::split_search_path(platform::env_var_raw("PATH").value_or(""))) {
        const auto candidate = std::filesystem::path(entry) / "node";
        if (!entry.empty() && platform::is_file(candidate))
            return candidate;
    }
    return std::nullopt;
}

TEST(HostRoad, DevelopmentRuntimeFromDiscoveryToStop)
{
    const auto machine = machine_node();
    if (!machine)
        GTEST_SKIP() << "node is not installed";
    TempDir dir;
    test::ScopedEnv env;
    // The machine's Node is linked in below the resource directory, and FERLIX_NODE is unset, so
    // discovery has to find it by its place there.
    const auto node = dir / "resources/node/bin/node";
    std::filesystem::create_directories(node.parent_path());
    std::filesystem::create_symlink(*machine, node);
    env.set("FERLIX_RUNTIME", test::dev_runtime().string())
        .unset("FERLIX_NODE")
        .set("QEL_HOME", (dir / "qel").string())
        .set("FERLIX_DEV_ACCESS_LOG", (dir / "access.log").string());
    const platform::AppDirs dirs {
        .resource_dir = dir.path(),
        .executable = dir / "ferlix-desktop",
        .app_log_dir = dir / "logs",
    };

    // Found.
    auto paths = discover_runtime(dirs);
    ASSERT_TRUE(paths) << paths.error().message();
    EXPECT_EQ(paths->qel_bin, test::dev_runtime() / "qel/lib/bin.js");
    // The path of the link is expected, not the file it points to.
    EXPECT_EQ(paths->node, node);

    // Installed into the temporary qel home.
    const auto version = component_version(paths->runtime_json);
    EXPECT_EQ(version, "0.3.0");
    // QEL_HOME points into the temporary directory, so neither the install nor the pid file
    // touches a real home.
    auto install_dir = install_dir_for(qel_home().value(), version);
    ASSERT_TRUE(install_dir) << install_dir.error().message();
    ASSERT_TRUE(ensure_components(*paths, *install_dir));
    EXPECT_TRUE(std::filesystem::is_directory(*install_dir / "plugins/dev-hello"));
    // The marker must equal the manifest byte for byte, because later launches compare the text to
    // decide whether to copy again.
    EXPECT_EQ(read_file(*install_dir / ".runtime.json"), read_file(test::dev_runtime() / "runtime.json"));

    // Seed run.
    ASSERT_TRUE(run_seed(dirs, *paths, *install_dir, "full", "local"));
    EXPECT_NE(read_file(dir / "logs/ferlix-seed.log").find("phase local, recipe full"), std::string::npos);

    // Host started, recorded, sign-in URL received.
    const std::uint16_t port = test::free_loopback_port();
    // The home is new and holds no pid file yet, so there is nothing to stop.
    EXPECT_FALSE(stop_leftover_host(paths->qel_bin));
    auto host = spawn_host(dirs, *paths, "127.0.0.1", port);
    ASSERT_TRUE(host) << host.error().message();
    // The stop at the end works from this record alone; without it the Host would not be found.
    write_pid_file(host->child.id(), port);
    auto url = wait_sign_in_url(host->receiver, real_clock());
    ASSERT_TRUE(url) << read_file(dir / "logs/ferlix-web.err.log");
    // The prefix ends right before the token, so the size check below proves that the token is not
    // empty, and the same length cuts it out later.
    const std::string prefix = "http://127.0.0.1:" + std::to_string(port) + "/?token=";
    ASSERT_EQ(url->rfind(prefix, 0), 0u);
    EXPECT_GT(url->size(), prefix.size());
    // This only opens a connection and sends no request, so it adds no line to the access log
    // compared at the end.
    EXPECT_TRUE(platform::tcp_connect("127.0.0.1", port, 500ms));

    // The token page and the product pages answer; the access log keeps no token.
    EXPECT_EQ(http_get(port, url->substr(url->find("/?token="))).rfind("HTTP/1.1 200", 0), 0u);
    // Asked for without the token, the page has to answer all the same.
    const auto chat = http_get(port, "/ferlix/chat");
    EXPECT_EQ(chat.rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_NE(chat.find("对话"), std::string::npos);
    ASSERT_TRUE(run_seed(dirs, *paths, *install_dir, "full", "community"));

    // Stopped as a leftover of an earlier launch would be: by its pid file.
    EXPECT_TRUE(stop_leftover_host(paths->qel_bin));
    // The Host is a child of this test, so it stays a zombie until it is waited for here.
    auto status = host->child.wait();
    ASSERT_TRUE(status);
    EXPECT_FALSE(std::filesystem::exists(pid_file_path().value()));
    // The counterpart of the earlier connection check: the port that answered before must now be
    // closed.
    EXPECT_FALSE(platform::tcp_connect("127.0.0.1", port, 500ms));

    // The token is searched for by itself, so it would be found in any form of line, not just
    // inside a sign-in URL.
    const std::string token = url->substr(prefix.size());
    for (const char* log : { "logs/ferlix-web.log", "logs/ferlix-web.err.log", "logs/ferlix-seed.log",
             "logs/ferlix-desktop.log", "access.log" }) {
        EXPECT_EQ(read_file(dir / log).find(token), std::string::npos) << log;
    }
    // Taking 7 characters off the prefix removes "?token=" and leaves the address up to its slash.
    // The redacted form is then put behind it, which shows that the line was logged and only the
    // token replaced.
    EXPECT_NE(read_file(dir / "logs/ferlix-web.log").find(prefix.substr(0, prefix.size() - 7) + "?token=<redacted>"),
        std::string::npos);
    // An exact comparison: the two requests of this test, in their order, and nothing else.
    EXPECT_EQ(read_file(dir / "access.log"), "GET /?token=<redacted> 200\nGET /ferlix/chat 200\n");
}

} // namespace
} // namespace ferlix::host
