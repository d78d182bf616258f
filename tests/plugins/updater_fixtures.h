#pragma once
// Real peers for the updater's tests: certificates made with openssl, key
// pairs and signatures made with the minisign tool, archives made with zip,
// and a loopback update server (a Node script) that records what it received.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace ferlix::test {

// Runs a program with its arguments and waits; true on exit code 0.
bool run_tool(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& cwd = {});

// A CA and a leaf for the address 127.0.0.1 (no host name) that it signed.
struct TestCertificates {
    std::filesystem::path ca;
    std::filesystem::path cert;
    std::filesystem::path key;
};
TestCertificates make_test_certificates(const std::filesystem::path& dir);

// A key pair made by `minisign -G -W`.
struct MinisignKeys {
    std::filesystem::path public_file;
    std::filesystem::path secret_file;
    std::string pubkey_base64; // base64 of the public-key file: the `pubkey` setting
};
MinisignKeys make_minisign_keys(const std::filesystem::path& dir, const std::string& name = "key");

enum class SignMode { Prehashed, Legacy };

// Signs `file` with `minisign -S` and returns base64 of the signature file,
// as a manifest carries it.
std::string sign_file(const MinisignKeys& keys, const std::filesystem::path& file, const std::string& trusted_comment,
    SignMode mode = SignMode::Prehashed);

std::string base64_of(std::string_view bytes);

// One request as the server saw it.
struct ReceivedRequest {
    std::string method;
    std::string url;
    std::string http_version;
    std::vector<std::pair<std::string, std::string>> headers; // in order, names as sent
};

class UpdateServer {
public:
    enum class Scheme { Https, Http };

    // Starts the server in `dir`; HTTPS with `certs`.
    UpdateServer(const std::filesystem::path& dir, const TestCertificates* certs, Scheme scheme = Scheme::Https);
    ~UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    std::uint16_t port() const { return m_port; }
    // "https://127.0.0.1:PORT" followed by `path`.
    std::string url(const std::string& path) const;

    // Replaces the routes (see the script's header).
    void set_routes(const nlohmann::json& routes) const;
    std::vector<ReceivedRequest> requests() const;

private:
    struct Process;
    std::unique_ptr<Process> m_process;
    std::filesystem::path m_routes;
    std::filesystem::path m_log;
    std::string m_origin;
    std::uint16_t m_port { 0 };
};

// A route answering `status` with `body`.
nlohmann::json route(int status, const std::string& body = {});
// A route answering 200 with the content of `file`.
nlohmann::json file_route(const std::filesystem::path& file);

// Unsets the proxy variables for the life of the object, so loopback
// requests never leave for a proxy of the machine running the tests.
class NoProxyEnv {
public:
    NoProxyEnv();
    ~NoProxyEnv();

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

} // namespace ferlix::test
