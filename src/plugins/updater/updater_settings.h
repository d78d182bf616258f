#pragma once
// The updater's build-time settings: the update addresses it knows of, the
// public key every update must verify against, the TLS switches and how the
// Windows installer runs. Read from the JSON text of the configuration's
// `updater` entry.

#include "base/error.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferlix::plugins {

enum class InstallMode { BasicUi, Quiet, Passive };

struct UpdaterSettings {
    std::vector<std::string> endpoints; // serialized URLs
    std::string pubkey; // base64 of a minisign public-key file
    InstallMode install_mode { InstallMode::Passive };
    std::vector<std::string> installer_args;
    bool dangerous_insecure_transport_protocol { false };
    bool dangerous_accept_invalid_certs { false };
    bool dangerous_accept_invalid_hostnames { false };
    std::optional<bool> require_signed_version;
    std::optional<bool> allow_downgrades;
};

// Reads the settings object. Every key of several words is also accepted in
// lower case with hyphens ("allow-downgrades"); a key given in both spellings,
// an unknown key, a value of the wrong type, an `installMode` other than
// "basicUi", "quiet" or "passive", and an endpoint that is not an absolute
// URL (or not https while insecure transport is off) are errors with a
// readable text.
Result<UpdaterSettings> parse_updater_settings(std::string_view json_text);

} // namespace ferlix::plugins
