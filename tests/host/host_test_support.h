#pragma once
// Shared pieces of the Host tests: fixture scripts, runtime records that run
// a fixture with /bin/sh in the place of Node, and small waits.

#include "support/eventually.h"

#include "host/runtime_paths.h"
#include "platform/app_dirs.h"
#include "platform/file.h"

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace ferlix::test {

inline std::filesystem::path fixture(const char* name)
{
    return std::filesystem::path(FERLIX_SOURCE_DIR) / "tests/fixtures" / name;
}

inline std::filesystem::path dev_runtime()
{
    return std::filesystem::path(FERLIX_SOURCE_DIR) / "dev/runtime";
}

// A runtime whose "Node" is /bin/sh and whose Host script is `script`.
inline host::RuntimePaths shell_runtime(const std::filesystem::path& root, const std::filesystem::path& script)
{
    return host::RuntimePaths {
        .node = "/bin/sh",
        .qel_bin = script,
        .qel_dir = root,
        .bin_dir = root / "bin",
        .components_dir = root / "ferlix",
        .runtime_json = "{\"ferlix\":\"0.3.0\"}",
    };
}

// Directories as the framework would report them, with logs under `logs`.
inline platform::AppDirs app_dirs_with_logs(const std::filesystem::path& logs)
{
    return platform::AppDirs {
        .resource_dir = std::unexpected(Error("no resource dir in tests")),
        .executable = std::unexpected(Error("no executable in tests")),
        .app_log_dir = logs,
    };
}

// A port on 127.0.0.1 that nothing listened on a moment ago.
inline std::uint16_t free_loopback_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The next line of a child's output, without its line feed; what came before
// the end when the output ends first.
inline std::string read_line(platform::File& from)
{
    std::string line;
    char c = 0;
    while (from.read({ &c, 1 }).value_or(0) == 1 && c != '\n')
        line.push_back(c);
    return line;
}

} // namespace ferlix::test
