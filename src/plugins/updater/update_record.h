#pragma once
// What a check returns for an offered update and what waits for the install:
// the offer itself and everything the download, the verification and the
// installer hand-over need, so the install depends on nothing else.

#include "base/rfc3339.h"
#include "plugins/updater/http_client.h"
#include "plugins/updater/updater_settings.h"

#include <optional>
#include <string>
#include <vector>

namespace ferlix::plugins {

struct UpdateRecord {
    std::string version; // canonical semantic version, no leading "v"
    std::string current_version;
    std::optional<std::string> notes;
    std::optional<DateTime> date;
    std::string download_url;
    std::string signature; // base64 of the signature file
    std::string manifest; // the response body as received

    // Request settings: no headers of its own, no time limit or proxy of its
    // own, the TLS switches of the settings.
    TlsSettings tls;

    // Install settings.
    std::string pubkey;
    InstallMode install_mode { InstallMode::Passive };
    std::vector<std::string> installer_args;
    std::optional<bool> require_signed_version;
    std::string product_name;
    std::vector<std::string> args; // as the process received them, program path first
    bool restart { true };
};

} // namespace ferlix::plugins
