#pragma once
// TCP connect with a time limit, for probing whether something listens.

#include "base/error.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace ferlix::platform {

// Resolves `host` (a literal address stands for itself, a name is looked up)
// and connects to the first address the resolver returns, within `timeout`.
// The connection is closed again at once. Failure: resolution failed or gave
// nothing, or the connect was refused, timed out or failed otherwise.
Result<void> tcp_connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout);

} // namespace ferlix::platform
