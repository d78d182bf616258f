#pragma once
// The signed-update plug-in. Its set-up reads the `updater` settings of the
// configuration and registers an Updater in managed state. The Updater
// builds a check for one endpoint, and downloads, verifies and hands over
// the package of an update record. Every method is callable from any thread.

#include "base/error.h"
#include "base/url.h"
#include "framework/app.h"
#include "plugins/updater/http_client.h"
#include "plugins/updater/start_installer.h"
#include "plugins/updater/target.h"
#include "plugins/updater/update_record.h"
#include "plugins/updater/updater_settings.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferlix::plugins {

struct UpdaterOptions {
    Target target { Target::this_build() };
    HttpLimits check_limits { CHECK_LIMITS };
    HttpLimits download_limits { DOWNLOAD_LIMITS };
    // Test seams; the shipped program leaves them unset.
    std::optional<std::filesystem::path> extra_ca_file;
    InstallerCheck can_start { can_start_installer };
    InstallerStart start { start_installer };
};

struct UpdaterIdentity {
    std::string current_version; // the application's semantic version
    std::string product_name;
    std::vector<std::string> args; // the process's arguments, program path first
};

inline constexpr std::string_view INSECURE_ENDPOINT
    = "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr std::string_view NO_VALID_RELEASE = "Could not fetch a valid release JSON from the remote";

// A check against one endpoint.
class UpdateEndpoint {
public:
    // The endpoint as the updater took it.
    const Url& url() const { return m_url; }

    // The request to the server: placeholders replaced, GET with Accept
    // "application/json". None when the server has no newer version.
    Result<std::optional<UpdateRecord>> check() const;

private:
    friend class Updater;
    struct Shared;
    UpdateEndpoint(std::shared_ptr<const Shared> shared, Url url)
        : m_shared(std::move(shared))
        , m_url(std::move(url))
    {
    }

    std::shared_ptr<const Shared> m_shared;
    Url m_url;
};

// Package bytes whose signature has verified; only Updater::verify makes one.
class VerifiedPackage {
public:
    std::string_view bytes() const { return m_bytes; }

private:
    friend class Updater;
    explicit VerifiedPackage(std::string bytes)
        : m_bytes(std::move(bytes))
    {
    }
    std::string m_bytes;
};

class Updater {
public:
    Updater(UpdaterSettings settings, UpdaterIdentity identity, UpdaterOptions options = {});

    const UpdaterSettings& settings() const;

    // Fails with INSECURE_ENDPOINT for a scheme other than https, unless the
    // settings allow insecure transport.
    Result<UpdateEndpoint> for_endpoint(const Url& endpoint) const;

    // The package, whole, with Accept "application/octet-stream".
    Result<std::string> download(const UpdateRecord& record) const;

    // The package's minisign signature against the record's public key, and
    // the version named in the trusted comment. Only a verified package can
    // be handed over.
    Result<VerifiedPackage> verify(const UpdateRecord& record, std::string package) const;

    // Writes the installer into a new update work directory in the system's
    // temporary directory, runs `before_start`, then starts the installer.
    // Success means the installer was started; the caller ends the process.
    // An installer this platform cannot start fails before `before_start`.
    Result<> hand_over(
        const UpdateRecord& record, const VerifiedPackage& package, const std::function<void()>& before_start) const;

private:
    std::shared_ptr<const UpdateEndpoint::Shared> m_shared;
};

class UpdaterPlugin final : public fw::Plugin {
public:
    explicit UpdaterPlugin(std::vector<std::string> args, UpdaterOptions options = {});

    std::string_view name() const override { return "updater"; }
    // Fails the build when the settings are missing or invalid.
    Result<> setup(const fw::App& app) override;

private:
    std::vector<std::string> m_args;
    UpdaterOptions m_options;
};

// The endpoint's placeholders replaced in both forms: percent-encoded
// first, then plain ("{{current_version}}", "{{target}}", "{{arch}}",
// "{{bundle_type}}").
std::string replace_url_placeholders(std::string url, std::string_view current_version, const Target& target);

} // namespace ferlix::plugins
