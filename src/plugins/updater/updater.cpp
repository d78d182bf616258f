/*
 * Takes a signed update from its endpoint to a started installer. The plug-in's set-up checks the
 * configuration and registers one Updater. for_endpoint() admits an endpoint, check() turns that
 * endpoint's manifest into an UpdateRecord, and download(), verify() and hand_over() then work
 * from the record in that order. An Updater and its endpoints share one constant block of
 * settings, while what belongs to a single update travels in the record. hand_over() accepts only
 * a VerifiedPackage, which verify() alone builds from bytes, so the signature check cannot be
 * skipped.
 */
#include "plugins/updater/updater.h"

#include "base/semver.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "plugins/updater/installer.h"
#include "plugins/updater/minisign.h"
#include "plugins/updater/update_manifest.h"
#include "plugins/updater/zip_unpack.h"

#include <nlohmann/json.hpp>
#include <system_error>

namespace ferlix::plugins {

// Constant once built and owned jointly by the Updater and every endpoint it hands out, so an
// endpoint can still run check() after its Updater is gone, and concurrent readers need no lock.
struct UpdateEndpoint::Shared {
    UpdaterSettings settings;
    UpdaterIdentity identity;
    UpdaterOptions options;
};

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    // The search resumes behind the inserted text, so a replacement that itself contains `from` is
    // not expanded again and the loop ends. `from` must not be empty.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Control bytes, "+", DEL and every non-ASCII byte are escaped.
std::string encode_version(std::string_view version)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : version) {
        // The cast comes first because a plain char may be signed: a non-ASCII byte would compare
        // as negative and index outside `hex`. A "+" is 0x2B, so its halves 2 and 11 give "%2B",
        // and "1.2.0+7" becomes "1.2.0%2B7".
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == '+' || byte >= 0x7F) {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

// Drops the program path, so { "app", "--x" } gives { "--x" }. The empty case returns early
// because begin() + 1 would run past the end.
std::vector<std::string> shell_args(const std::vector<std::string>& args)
{
    if (args.empty())
        return {};
    return { args.begin() + 1, args.end() };
}

Result<std::filesystem::path> system_temp_dir()
{
    // The error_code overload reports a missing or unusable directory as a value instead of
    // throwing, which lets hand_over() return it like its other failures.
    std::error_code error;
    auto dir = std::filesystem::temp_directory_path(error);
    if (error)
        return fail(Error(error.message() + " (os error " + std::to_string(error.value()) + ")", error.value()));
    return std::filesystem::absolute(dir, error);
}

} // namespace

// Both spellings are needed because the text comes from a serialized URL, where braces may already
// be percent-encoded. Only the version is escaped here: a "+" of build metadata left bare in a
// query is commonly read as a space.
std::string replace_url_placeholders(std::string url, std::string_view current_version, const Target& target)
{
    const std::string version = encode_version(current_version);
    const std::string kind = bundle_type(target);
    replace_all(url, "%7B%7Bcurrent_version%7D%7D", version);
    replace_all(url, "%7B%7Btarget%7D%7D", target.os);
    replace_all(url, "%7B%7Barch%7D%7D", target.arch);
    replace_all(url, "%7B%7Bbundle_type%7D%7D", kind);
    replace_all(url, "{{current_version}}", version);
    replace_all(url, "{{target}}", target.os);
    replace_all(url, "{{arch}}", target.arch);
    replace_all(url, "{{bundle_type}}", kind);
    return url;
}

Result<std::optional<UpdateRecord>> UpdateEndpoint::check() const
{
    const auto& shared = *m_shared;
    // Filling in the placeholders changes the address, so the result is parsed again and a
    // malformed one fails before any request is made.
    auto url
        = Url::parse(replace_url_placeholders(m_url.href(), shared.identity.current_version, shared.options.target));
    if (!url)
        return fail(url.error());

    auto response = http_get(HttpRequest {
        .url = url->href(),
        .accept = "application/json",
        .tls = { .accept_invalid_certs = shared.settings.dangerous_accept_invalid_certs,
            .accept_invalid_hostnames = shared.settings.dangerous_accept_invalid_hostnames },
        .limits = shared.options.check_limits,
        // A redirect must not lead around the https rule.
        .https_redirects_only = !shared.settings.dangerous_insecure_transport_protocol,
        .extra_ca_file = shared.options.extra_ca_file,
    });
    if (!response)
        return fail(response.error());
    if (response->status < 200 || response->status > 299)
        return fail(std::string(NO_VALID_RELEASE));
    // 204 lies inside the accepted 2xx range and carries no body, so it has to be caught before
    // the parser, which would otherwise be given an empty manifest.
    if (response->status == 204)
        return std::optional<UpdateRecord> {};

    auto manifest = parse_update_manifest(response->body);
    if (!manifest)
        return fail(manifest.error());

    // Chosen before the version test, so a manifest without this platform
    // fails even when it offers nothing newer.
    auto entry = choose_platform_entry(*manifest, platform_keys(shared.options.target));
    if (!entry)
        return fail(entry.error());

    auto current = SemVer::parse(shared.identity.current_version);
    if (!current)
        return fail("the application version `" + shared.identity.current_version
            + "` is not a semantic version: " + current.error().message());
    // With downgrades allowed, any different version is offered: for a current 1.4.0 both 1.3.0
    // and 1.5.0 qualify. Otherwise only 1.5.0 does. An equal version is not offered in either
    // case, and an unset switch counts as off.
    const bool offered = shared.settings.allow_downgrades.value_or(false) ? manifest->version != *current
                                                                          : manifest->version > *current;
    if (!offered)
        return std::optional<UpdateRecord> {};

    // The settings are copied into the record, so later steps use the values of the time of the
    // check. The body is moved out last, after the manifest has been parsed from it.
    return std::optional<UpdateRecord>(UpdateRecord {
        .version = manifest->version.to_string(),
        .current_version = shared.identity.current_version,
        .notes = manifest->notes,
        .date = manifest->pub_date,
        .download_url = entry->url,
        .signature = entry->signature,
        .manifest = std::move(response->body),
        .tls = { .accept_invalid_certs = shared.settings.dangerous_accept_invalid_certs,
            .accept_invalid_hostnames = shared.settings.dangerous_accept_invalid_hostnames },
        .pubkey = shared.settings.pubkey,
        .install_mode = shared.settings.install_mode,
        .installer_args = shared.settings.installer_args,
        .require_signed_version = shared.settings.require_signed_version,
        .product_name = shared.identity.product_name,
        .args = shared.identity.args,
        .restart = true,
    });
}

Updater::Updater(UpdaterSettings settings, UpdaterIdentity identity, UpdaterOptions options)
    : m_shared(std::make_shared<const UpdateEndpoint::Shared>(
        UpdateEndpoint::Shared { std::move(settings), std::move(identity), std::move(options) }))
{
}

const UpdaterSettings& Updater::settings() const
{
    return m_shared->settings;
}

Result<UpdateEndpoint> Updater::for_endpoint(const Url& endpoint) const
{
    // UpdateEndpoint's constructor is private, so an endpoint has to pass this test before check()
    // can send anything to it.
    if (endpoint.scheme() != "https" && !m_shared->settings.dangerous_insecure_transport_protocol)
        return fail(std::string(INSECURE_ENDPOINT));
    return UpdateEndpoint(m_shared, endpoint);
}

Result<std::string> Updater::download(const UpdateRecord& record) const
{
    auto response = http_get(HttpRequest {
        .url = record.download_url,
        .accept = "application/octet-stream",
        .tls = record.tls,
        .limits = m_shared->options.download_limits,
        .extra_ca_file = m_shared->options.extra_ca_file,
    });
    if (!response)
        return fail(response.error());
    if (response->status < 200 || response->status > 299)
        return fail("`Download request failed with status: " + std::to_string(response->status) + " "
            + std::string(status_reason(response->status)) + "`");
    return std::move(response->body);
}

// Takes the package by value and moves it into the result only after every test has passed, so the
// bytes that hand_over() later writes are the very bytes the signature was checked against.
Result<VerifiedPackage> Updater::verify(const UpdateRecord& record, std::string package) const
{
    auto key = decode_public_key(record.pubkey);
    if (!key)
        return fail(key.error());
    auto signature = decode_signature(record.signature);
    if (!signature)
        return fail(signature.error());
    if (auto verified = verify_minisign(*key, *signature, package); !verified)
        return fail(verified.error());

    // The comment is read only after verify_minisign() has succeeded. A version it names is
    // compared with the record's whatever the settings say; require_signed_version decides only
    // the case where none is named, and unset means not required.
    if (const auto version = signed_version(signature->trusted_comment)) {
        if (auto same = check_signed_version(*version, record.version); !same)
            return fail(same.error());
    } else if (record.require_signed_version.value_or(false)) {
        return fail("The update signature names no version, but the configuration requires one");
    }
    return VerifiedPackage(std::move(package));
}

Result<> Updater::hand_over(
    const UpdateRecord& record, const VerifiedPackage& verified, const std::function<void()>& before_start) const
{
    // A view into `verified`, not a copy, so the package must stay alive until it has been
    // unpacked or written.
    const std::string_view package = verified.bytes();
    const auto kind = package_kind(package);
    if (!kind)
        return fail(std::string(INVALID_BINARY_FORMAT));

    auto temp = system_temp_dir();
    if (!temp)
        return fail(temp.error());
    auto work_dir = create_update_work_dir(*temp, record.product_name, record.version);
    if (!work_dir)
        return fail(work_dir.error());

    std::filesystem::path installer;
    // Starts as the kind of the download and changes for a zip to the kind of the installer found
    // inside. The start check and the command line below depend on this inner kind, not on the
    // archive.
    PackageKind installer_kind = *kind;
    if (*kind == PackageKind::Zip) {
        if (auto unpacked = unpack_zip(package, *work_dir); !unpacked)
            return fail(unpacked.error());
        auto found = find_installer_in(*work_dir);
        if (!found)
            return fail(found.error());
        installer = std::move(found->first);
        installer_kind = found->second;
    } else {
        installer = *work_dir / installer_file_name(record.product_name, record.version, *kind);
        if (auto written = platform::write_file(installer, package); !written)
            return fail(written.error());
    }

    // Everything that can be prepared or refused comes before the callback, so a failure up to
    // here leaves the caller's state untouched. Once before_start() has run, only the start itself
    // can still fail.
    if (auto possible = m_shared->options.can_start(installer_kind); !possible)
        return fail(possible.error());
    if (before_start)
        before_start();

    const HandOverArgs args {
        .mode = record.install_mode,
        .installer_args = record.installer_args,
        .shell_args = shell_args(record.args),
        .restart = record.restart,
    };
    InstallerLaunch launch { .kind = installer_kind, .installer = installer };
    // An MSI package is not a program: msiexec runs it and receives its path among the parameters.
    // The other kind is started directly, with its own file as the program.
    if (installer_kind == PackageKind::Msi) {
        launch.program = msiexec_program(platform::env_var("SYSTEMROOT"));
        launch.parameters = msi_parameters(installer, args);
    } else {
        launch.program = installer.string();
        launch.parameters = nsis_parameters(args);
    }
    return m_shared->options.start(launch);
}

UpdaterPlugin::UpdaterPlugin(std::vector<std::string> args, UpdaterOptions options)
    : m_args(std::move(args))
    , m_options(std::move(options))
{
}

Result<> UpdaterPlugin::setup(const fw::App& app)
{
    const auto& config = app.context().config;
    const std::string* text = nullptr;
    // Bound by reference so that `text` points at the string inside the configuration, not at a
    // copy that ends with the loop pass.
    for (const auto& [name, json] : config.plugins) {
        if (name == "updater")
            text = &json;
    }
    if (!text)
        return fail("updater: the configuration has no `updater` settings");
    auto settings = parse_updater_settings(*text);
    if (!settings)
        return fail(settings.error().with_prefix("updater: "));
    // check() parses the same version again, but testing it here makes a bad one fail at set-up
    // instead of at the first update check.
    if (auto version = SemVer::parse(config.version); !version)
        return fail("updater: the application version `" + config.version
            + "` is not a semantic version: " + version.error().message());
    auto updater = std::make_shared<Updater>(std::move(*settings),
        UpdaterIdentity { .current_version = config.version, .product_name = config.product_name, .args = m_args },
        m_options);
    // manage() refusing means that an Updater is already in managed state; set-up then fails and
    // the new one is dropped.
    if (!app.state().manage<Updater>(updater))
        return fail("updater: an updater is registered already");
    return {};
}

} // namespace ferlix::plugins
