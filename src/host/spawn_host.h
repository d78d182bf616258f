#pragma once
// Starting the Host and waiting for its sign-in URL.

#include "base/clock.h"
#include "base/error.h"
#include "host/runtime_paths.h"
#include "host/sign_in_channel.h"
#include "platform/app_dirs.h"
#include "platform/process.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ferlix::host {

inline constexpr std::chrono::seconds SIGN_IN_TIMEOUT { 120 };
inline constexpr std::string_view WEB_LOG = "ferlix-web.log";
inline constexpr std::string_view WEB_ERROR_LOG = "ferlix-web.err.log";

struct SpawnedHost {
    platform::Child child; // the running Host, owned by the caller
    SignInReceiver receiver; // where its sign-in URL arrives
};

// Starts `node qel_bin web --host H --port P --no-open` in qel_dir, standard
// error appended to ferlix-web.err.log, standard output read by a detached
// pump thread into ferlix-web.log. The Host leads a group of its own, which
// the child's stop_tree ends with everything the Host started. Called by one
// thread at a time.
Result<SpawnedHost> spawn_host(
    const platform::AppDirs& dirs, const RuntimePaths& paths, std::string_view host, std::uint16_t port);

// The sign-in URL, or none after SIGN_IN_TIMEOUT of `clock`, or none at once
// when the Host's output ended without one.
std::optional<std::string> wait_sign_in_url(SignInReceiver& receiver, Clock& clock);

} // namespace ferlix::host
