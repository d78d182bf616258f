/*
 * Runs real command-line programs to produce the files the updater tests need, and keeps a Node
 * server as a child process for as long as its object lives. The certificate, key and signing
 * helpers go through run_tool and record a failed run as a non-fatal test failure, so they still
 * return paths or text. Keys must be made before a file is signed, because signing reads the
 * secret key from the path in the key record. The server and the tests share two files: a routes
 * file that the tests replace and a request log that they read back.
 */
#include "updater_fixtures.h"

#include "base/base64.h"
#include "platform/process.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace ferlix::test {

namespace {

// Binary mode keeps the bytes unchanged for encoding. A file that cannot be opened gives an empty
// string, not an error.
std::string slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace

// A program that cannot be started, a failed wait and a non-zero exit all give the same false. The
// tool's output is discarded, so its error text does not reach the test log.
bool run_tool(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& cwd)
{
    platform::Command command(program);
    for (const auto& arg : args)
        command.arg(arg);
    if (!cwd.empty())
        command.current_dir(cwd);
    // A tool that reads standard input meets end of file at once and cannot hang the test run
    // waiting for a terminal.
    command.set_stdin(platform::Stdio::null());
    command.set_stdout(platform::Stdio::null());
    command.set_stderr(platform::Stdio::null());
    auto child = command.spawn();
    if (!child)
        return false;
    auto status = child->wait();
    return status && status->success();
}

TestCertificates make_test_certificates(const std::filesystem::path& dir)
{
    std::filesystem::create_directories(dir);
    TestCertificates certs { dir / "ca.pem", dir / "cert.pem", dir / "key.pem" };
    const auto ca_key = dir / "ca-key.pem";
    const auto csr = dir / "leaf.csr";
    const auto ext = dir / "leaf.ext";
    // The unnamed stream is destroyed at the semicolon, which flushes and closes the file before
    // openssl reads it. The address is listed as an IP alternative name because clients check a
    // numeric host against such entries, not against the common name.
    std::ofstream(ext) << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
    EXPECT_TRUE(run_tool("openssl",
        { "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
            ca_key.string(), "-out", certs.ca.string(), "-days", "2", "-subj", "/CN=Ferlix test CA" }));
    EXPECT_TRUE(run_tool("openssl",
        { "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", certs.key.string(),
            "-out", csr.string(), "-subj", "/CN=localhost" }));
    // Runs last because it needs the CA pair and the signing request written by the two commands
    // above.
    EXPECT_TRUE(run_tool("openssl",
        { "x509", "-req", "-in", csr.string(), "-CA", certs.ca.string(), "-CAkey", ca_key.string(), "-CAcreateserial",
            "-out", certs.cert.string(), "-days", "2", "-extfile", ext.string() }));
    return certs;
}

MinisignKeys make_minisign_keys(const std::filesystem::path& dir, const std::string& name)
{
    std::filesystem::create_directories(dir);
    MinisignKeys keys { dir / (name + ".pub"), dir / (name + ".key"), {} };
    // `-W` makes a key without a password, so signing can later run with no input. `-f` lets a
    // repeated call with the same name overwrite the old pair.
    EXPECT_TRUE(
        run_tool("minisign", { "-G", "-f", "-W", "-p", keys.public_file.string(), "-s", keys.secret_file.string() }));
    keys.pubkey_base64 = base64_of(slurp(keys.public_file));
    return keys;
}

std::string sign_file(
    const MinisignKeys& keys, const std::filesystem::path& file, const std::string& trusted_comment, SignMode mode)
{
    const auto signature = std::filesystem::path(file.string() + ".minisig");
    std::vector<std::string> args { "-S", "-s", keys.secret_file.string(), "-m", file.string(), "-x",
        signature.string(), "-t", trusted_comment };
    // The option goes right after `-S`, giving `-S -l -s ...`. Prehashed adds nothing and relies
    // on the tool's default.
    if (mode == SignMode::Legacy)
        args.insert(args.begin() + 1, "-l");
    EXPECT_TRUE(run_tool("minisign", args));
    return base64_of(slurp(signature));
}

std::string base64_of(std::string_view bytes)
{
    return base64_encode(bytes);
}

struct UpdateServer::Process {
    std::optional<platform::Child> child;
};

UpdateServer::UpdateServer(const std::filesystem::path& dir, const TestCertificates* certs, Scheme scheme)
    : m_process(std::make_unique<Process>())
    , m_routes(dir / "routes.json")
    , m_log(dir / "requests.jsonl")
{
    std::filesystem::create_directories(dir);
    // Both files exist before the server starts. Opening the log also truncates it, so requests
    // from an earlier server in the same directory do not count.
    std::ofstream(m_routes) << "{}";
    std::ofstream(m_log).flush();
    platform::Command command("node");
    command.arg(std::filesystem::path(FERLIX_SOURCE_DIR) / "tests/fixtures/update-server.mjs");
    command.arg("--routes").arg(m_routes).arg("--log").arg(m_log);
    if (scheme == Scheme::Https && certs)
        command.arg("--cert").arg(certs->cert).arg("--key").arg(certs->key);
    command.set_stdin(platform::Stdio::null());
    command.set_stdout(platform::Stdio::piped());
    auto child = command.spawn();
    if (!child) {
        ADD_FAILURE() << "cannot start the update server: " << child.error().message();
        return;
    }
    auto out = child->take_stdout();
    // Stored before the port is read, so the destructor still stops the child when start-up fails
    // below.
    m_process->child.emplace(std::move(*child));
    std::string line;
    char c = 0;
    // Blocks until the server prints its first line or closes its output. With "PORT 40123" and a
    // newline, the text from index 5 on is parsed and the conversion stops at the newline, giving
    // 40123.
    while (out && line.find('\n') == std::string::npos) {
        auto read = out->read({ &c, 1 });
        if (!read || *read == 0)
            break;
        line += c;
    }
    if (!line.starts_with("PORT ")) {
        ADD_FAILURE() << "the update server did not start: " << line;
        return;
    }
    m_port = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
    m_origin = std::string(scheme == Scheme::Https ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
}

UpdateServer::~UpdateServer()
{
    // The wait after the kill reaps the child, which would otherwise stay behind as a zombie.
    // There is no child when the start failed.
    if (m_process->child) {
        (void)m_process->child->kill();
        (void)m_process->child->wait();
    }
}

std::string UpdateServer::url(const std::string& path) const
{
    return m_origin + path;
}

void UpdateServer::set_routes(const nlohmann::json& routes) const
{
    // Written whole and renamed, so the server never reads half a file.
    const auto temp = m_routes.string() + ".new";
    std::ofstream(temp) << routes.dump();
    std::filesystem::rename(temp, m_routes);
}

std::vector<ReceivedRequest> UpdateServer::requests() const
{
    std::vector<ReceivedRequest> requests;
    std::istringstream in(slurp(m_log));
    for (std::string line; std::getline(in, line);) {
        const auto json = nlohmann::json::parse(line);
        ReceivedRequest request { json["method"], json["url"], json["httpVersion"], {} };
        const auto& raw = json["rawHeaders"];
        // The header list is flat: ["Host", "a", "Accept", "b"] becomes (Host, a) and (Accept, b).
        // Repeated headers stay separate pairs, and the bound also covers an empty list.
        for (size_t i = 0; i + 1 < raw.size(); i += 2)
            request.headers.emplace_back(raw[i], raw[i + 1]);
        requests.push_back(std::move(request));
    }
    return requests;
}

nlohmann::json route(int status, const std::string& body)
{
    return { { "status", status }, { "body", body } };
}

nlohmann::json file_route(const std::filesystem::path& file)
{
    return { { "status", 200 }, { "bodyFile", file.string() } };
}

NoProxyEnv::NoProxyEnv()
{
    for (const char* name :
        { "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY" }) {
        const char* value = std::getenv(name);
        // The value is copied before the variable is unset. An empty value is kept apart from a
        // missing one, so the destructor restores the first and leaves the second alone.
        m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        unsetenv(name);
    }
}

NoProxyEnv::~NoProxyEnv()
{
    for (const auto& [name, value] : m_saved) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
    }
}

} // namespace ferlix::test
