/*
 * Drives the updater's check and download against a loopback server over real connections,
 * comparing both the result and the requests the server recorded. A check test typically sets the
 * routes, then calls check(), which builds a new updater, points it at the endpoint and runs it.
 * Its answer has three shapes: an error, a success with an empty optional (nothing to offer) and a
 * success holding a record. The download tests need no manifest: they fill in a record's URL by
 * hand and call download() directly.
 */
#include "support/temp_dir.h"
#include "updater_fixtures.h"

#include "plugins/updater/updater.h"

#include <gtest/gtest.h>

namespace ferlix::plugins {
namespace {

using nlohmann::json;
using test::route;

// One loopback HTTPS server with a certificate of a test CA, and an updater
// that trusts that CA through the test seam.
class UpdaterCheck : public testing::Test {
protected:
    // The server receives the address of certs, so certs must be built first and must outlive it.
    // The order of the members below ensures both, whatever order is written here.
    UpdaterCheck()
        : certs(test::make_test_certificates(dir / "tls"))
        , server(dir / "server", &certs)
    {
    }

    Updater make_updater(UpdaterSettings settings = {}, UpdaterOptions options = {})
    {
        // A test may bring its own CA, as the one for an untrusted server does. Otherwise the CA
        // that signed the server's certificate is filled in, without which the handshake would
        // fail.
        if (!options.extra_ca_file)
            options.extra_ca_file = certs.ca;
        // Overrides any target in the options, so the results do not depend on the machine: the
        // placeholders for target, arch and bundle type expand to windows, x86_64 and nsis.
        options.target = Target::windows_nsis();
        return Updater(std::move(settings), UpdaterIdentity { "0.3.0", "Ferlix", { "ferlix-desktop" } }, options);
    }

    Result<std::optional<UpdateRecord>> check(const std::string& endpoint, UpdaterOptions options = {})
    {
        // The endpoint must parse, since the result is dereferenced below. An ASSERT macro cannot
        // stop here, because it returns without a value and this method returns a Result.
        auto url = Url::parse(endpoint);
        EXPECT_TRUE(url) << endpoint;
        auto updater = make_updater({}, std::move(options));
        // An error from this step and one from check() reach the caller in the same form, so a
        // test cannot tell which of the two refused.
        auto built = updater.for_endpoint(*url);
        if (!built)
            return fail(built.error());
        return built->check();
    }

    // The version goes in unchanged, so callers can send a leading v, a pre-release or build
    // metadata.
    static json manifest(const std::string& version, json platforms)
    {
        return { { "version", version }, { "notes", "n" }, { "pub_date", "2024-05-01T10:00:00Z" },
            { "platforms", std::move(platforms) } };
    }
    // The key leaves out the bundle type. The updater looks for windows-x86_64-nsis first and then
    // for this key, so a check that succeeds with it has used the fallback.
    static json windows_platforms()
    {
        return { { "windows-x86_64", { { "url", "https://dl.example/p.exe" }, { "signature", "sig" } } } };
    }

    // Members are built in this order and destroyed in reverse: the proxy variables are gone
    // before anything connects, and the server goes before the certificates and the directory it
    // uses.
    test::NoProxyEnv no_proxy;
    test::TempDir dir;
    test::TestCertificates certs;
    test::UpdateServer server;
};

TEST_F(UpdaterCheck, TheRequestIsExactlyWhatTheServerReceives)
{
    server.set_routes({ { "/windows/x86_64/0.3.0", route(204) } });
    // The version stands in both the path and the query to show that each occurrence is replaced.
    // The route above is registered without the query.
    auto checked
        = check(server.url("/{{target}}/{{arch}}/{{current_version}}?kind={{bundle_type}}&v={{current_version}}"));
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // success.
    ASSERT_TRUE(checked) << checked.error().message();
    // Status 204 means no update: a success whose optional is empty, not an error.
    EXPECT_FALSE(*checked);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].http_version, "1.1");
    EXPECT_EQ(requests[0].url, "/windows/x86_64/0.3.0?kind=nsis&v=0.3.0");
    // Compared as an ordered list, so an added header, a different spelling of a name or another
    // order fails as well.
    EXPECT_EQ(requests[0].headers,
        (std::vector<std::pair<std::string, std::string>> {
            { "Host", "127.0.0.1:" + std::to_string(server.port()) },
            { "User-Agent", "ferlix-updater/1.0" },
            { "Accept", "application/json" },
        }));
}

TEST_F(UpdaterCheck, AnHttpEndpointIsRefusedWithoutARequest)
{
    auto checked = check("http://127.0.0.1:" + std::to_string(server.port()) + "/latest.json");
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), "The configured updater endpoint must use a secure protocol like `https`.");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdaterCheck, StatusAndBodyFailures)
{
    // The 500 answer carries valid JSON, so its error must come from the status and not from the
    // body. The body behind the byte order mark is a complete manifest, so the mark alone is what
    // makes it fail.
    server.set_routes({
        { "/missing", route(404, "nope") },
        { "/error", route(500, "{}") },
        { "/redirect-only", { { "status", 304 } } },
        { "/not-json", route(200, "<html>") },
        { "/byte-order-mark", route(200, "\xEF\xBB\xBF" + manifest("1.4.0", windows_platforms()).dump()) },
        { "/bad-manifest", route(200, R"({"version": "1.4.0"})") },
    });
    // The last case is valid JSON with a version but neither url nor platforms, and the error
    // names url.
    const std::vector<std::pair<std::string, std::string>> cases {
        { "/missing", "Could not fetch a valid release JSON from the remote" },
        { "/error", "Could not fetch a valid release JSON from the remote" },
        { "/redirect-only", "Could not fetch a valid release JSON from the remote" },
        { "/bad-manifest", "the `url` field was not set on the updater response" },
    };
    for (const auto& [path, message] : cases) {
        auto checked = check(server.url(path));
        ASSERT_FALSE(checked) << path;
        EXPECT_EQ(checked.error().message(), message) << path;
    }
    // Only the prefix is compared, as the rest depends on the parser's wording. The nlohmann
    // parser skips a leading UTF-8 mark by itself, so a plain parse with it would not give the
    // second failure.
    for (const char* path : { "/not-json", "/byte-order-mark" }) {
        auto not_json = check(server.url(path));
        ASSERT_FALSE(not_json) << path;
        EXPECT_TRUE(not_json.error().message().starts_with("error decoding response body: "))
            << path << ": " << not_json.error().message();
    }
}

TEST_F(UpdaterCheck, ANewerVersionGivesTheRecord)
{
    // Sent with a leading v on purpose: the record's version drops it, while the record's manifest
    // must stay byte for byte what the server sent.
    const auto body = manifest("v1.4.0", windows_platforms()).dump();
    server.set_routes({ { "/latest.json", route(200, body) } });
    auto checked = check(server.url("/latest.json"));
    ASSERT_TRUE(checked) << checked.error().message();
    ASSERT_TRUE(*checked);
    // The first dereference opens the Result, the second the optional inside it.
    const auto& record = **checked;
    EXPECT_EQ(record.version, "1.4.0");
    EXPECT_EQ(record.current_version, "0.3.0");
    EXPECT_EQ(record.notes, "n");
    ASSERT_TRUE(record.date);
    EXPECT_EQ(record.date->month, 5);
    EXPECT_EQ(record.download_url, "https://dl.example/p.exe");
    EXPECT_EQ(record.signature, "sig");
    EXPECT_EQ(record.manifest, body);
    EXPECT_EQ(record.product_name, "Ferlix");
    EXPECT_EQ(record.args, std::vector<std::string> { "ferlix-desktop" });
    EXPECT_TRUE(record.restart);
}

TEST_F(UpdaterCheck, OnlyAStrictlyNewerVersionIsOffered)
{
    // The installed version is 0.3.0. A release candidate of 0.3.0 sorts before it, and v0.3.0
    // equals it once the v is dropped.
    for (const char* version : { "0.3.0", "0.2.9", "0.3.0-rc.1", "v0.3.0" }) {
        server.set_routes({ { "/latest.json", route(200, manifest(version, windows_platforms()).dump()) } });
        auto checked = check(server.url("/latest.json"));
        ASSERT_TRUE(checked) << version << ": " << checked.error().message();
        EXPECT_FALSE(*checked) << version;
    }
    // A pre-release of a higher version still counts as newer. Semantic versioning gives build
    // metadata no weight, but here 0.3.0+build.1 must beat 0.3.0, so a comparison that ignores it
    // would break this case.
    for (const char* version : { "0.3.1-alpha", "0.3.0+build.1", "1.0.0" }) {
        server.set_routes({ { "/latest.json", route(200, manifest(version, windows_platforms()).dump()) } });
        auto checked = check(server.url("/latest.json"));
        ASSERT_TRUE(checked) << version << ": " << checked.error().message();
        EXPECT_TRUE(*checked) << version;
    }
}

TEST_F(UpdaterCheck, AManifestWithoutThisPlatformFailsEvenForAnOldVersion)
{
    // Version 0.1.0 is older than the installed 0.3.0, yet the answer is an error and not an empty
    // optional: an old version does not excuse a missing platform.
    const json linux_only { { "linux-x86_64", { { "url", "https://dl.example/p" }, { "signature", "s" } } } };
    for (const char* version : { "0.1.0", "2.0.0" }) {
        server.set_routes({ { "/latest.json", route(200, manifest(version, linux_only).dump()) } });
        auto checked = check(server.url("/latest.json"));
        ASSERT_FALSE(checked) << version;
        EXPECT_EQ(checked.error().message(),
            "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the "
            "response `platforms` object");
    }
}

TEST_F(UpdaterCheck, RedirectsAreFollowedUpToTen)
{
    server.set_routes({ { "/latest.json", route(204) } });
    // A path with /hop/N costs N + 1 redirects, so 9 uses up the ten allowed and 10 needs an
    // eleventh.
    auto ten = check(server.url("/hop/9/latest.json"));
    EXPECT_TRUE(ten) << ten.error().message();
    auto eleven = check(server.url("/hop/10/latest.json"));
    ASSERT_FALSE(eleven);
    EXPECT_NE(eleven.error().message().find("Maximum (10) redirects followed"), std::string::npos)
        << eleven.error().message();
}

TEST_F(UpdaterCheck, ARedirectToPlainHttpIsNotFollowed)
{
    server.set_routes({ { "/latest.json",
        { { "status", 302 }, { "location", "http://127.0.0.1:" + std::to_string(server.port()) + "/x" } } } });
    auto checked = check(server.url("/latest.json"));
    ASSERT_FALSE(checked);
    // The single request is the one that was answered with the 302.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(UpdaterCheck, TheServerMustBeTrustedAndMatchTheHostName)
{
    server.set_routes({ { "/latest.json", route(204) } });
    // Without the test CA the system's store does not know the server.
    auto other_ca = test::make_test_certificates(dir / "other-tls");
    // This CA is made the same way but did not sign the server's certificate. Setting it also
    // keeps make_updater() from filling in the right one.
    auto untrusted = check(server.url("/latest.json"), UpdaterOptions { .extra_ca_file = other_ca.ca });
    ASSERT_FALSE(untrusted);
    EXPECT_TRUE(untrusted.error().message().starts_with("error sending request for url (https://127.0.0.1:"))
        << untrusted.error().message();

    // The certificate names the address 127.0.0.1, not the name localhost.
    auto wrong_name = check("https://localhost:" + std::to_string(server.port()) + "/latest.json");
    EXPECT_FALSE(wrong_name);
    // Both attempts fail in the TLS handshake, before any HTTP request is sent, so the server has
    // recorded nothing.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdaterCheck, AnEndlessBodyIsCutOff)
{
    test::TempDir files;
    // Whitespace before the braces is legal JSON, so the parser has no reason to object. The body
    // is 65538 bytes long and the limit below is 16 * 1024 = 16384.
    const auto big = files.write("big.json", std::string(64 * 1024, ' ') + "{}");
    server.set_routes({ { "/latest.json", test::file_route(big) } });
    UpdaterOptions options;
    options.check_limits.max_body_bytes = 16 * 1024;
    auto checked = check(server.url("/latest.json"), options);
    ASSERT_FALSE(checked);
    EXPECT_NE(checked.error().message().find("the body exceeds 16384 bytes"), std::string::npos)
        << checked.error().message();
}

TEST_F(UpdaterCheck, AStalledAnswerIsCutOff)
{
    server.set_routes({ { "/latest.json", { { "status", 200 }, { "stall", true } } } });
    UpdaterOptions options;
    // One second keeps the test short. The text expected below is libcurl's message for a transfer
    // that stays under its minimum speed.
    options.check_limits.stall_time = std::chrono::seconds(1);
    auto checked = check(server.url("/latest.json"), options);
    ASSERT_FALSE(checked);
    EXPECT_NE(checked.error().message().find("Operation too slow"), std::string::npos) << checked.error().message();
}

TEST_F(UpdaterCheck, TheDownloadAsksForOctetStreamAndNamesAFailedStatus)
{
    test::TempDir files;
    const auto package = files.write("p.exe", "MZ package");
    server.set_routes(
        { { "/p.exe", test::file_route(package) }, { "/gone.exe", route(404) }, { "/teapot.exe", route(599) } });
    auto updater = make_updater();
    // Only the URL is filled in: download() returns the bytes without a signature, and checking
    // them is the separate step verify().
    UpdateRecord record;
    record.download_url = server.url("/p.exe");
    auto body = updater.download(record);
    ASSERT_TRUE(body) << body.error().message();
    EXPECT_EQ(*body, "MZ package");
    // Read before the failing downloads below, which would add to the count.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers,
        (std::vector<std::pair<std::string, std::string>> {
            { "Host", "127.0.0.1:" + std::to_string(server.port()) },
            { "User-Agent", "ferlix-updater/1.0" },
            { "Accept", "application/octet-stream" },
        }));

    record.download_url = server.url("/gone.exe");
    auto gone = updater.download(record);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message(), "`Download request failed with status: 404 Not Found`");
    record.download_url = server.url("/teapot.exe");
    // No reason phrase is registered for 599, so a placeholder stands where 404 has Not Found.
    EXPECT_EQ(
        updater.download(record).error().message(), "`Download request failed with status: 599 <unknown status code>`");
}

TEST_F(UpdaterCheck, TheDownloadMayUsePlainHttp)
{
    test::TempDir files;
    test::UpdateServer plain(files / "plain", nullptr, test::UpdateServer::Scheme::Http);
    const auto package = files.write("p.exe", "MZ over http");
    plain.set_routes({ { "/p.exe", test::file_route(package) } });
    UpdateRecord record;
    record.download_url = plain.url("/p.exe");
    // The https rule for endpoints does not extend to the package's URL.
    auto body = make_updater().download(record);
    ASSERT_TRUE(body) << body.error().message();
    EXPECT_EQ(*body, "MZ over http");
}

} // namespace
} // namespace ferlix::plugins
