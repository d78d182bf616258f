#pragma once
// The command channel's dispatcher: a page's call (the JSON text
// {"key": ..., "args": {...}, "callback": N}) is checked against the grant
// table before anything else about it is looked at, then run on the main
// thread. Every call gets one answer, the JSON text
// {"callback": N, "ok": true, "value": ...} or {"callback": N, "ok": false,
// "error": "..."}; a refused call's error is "Command <key> not allowed by
// ACL", and nothing is logged. A malformed call changes nothing.
//
// A page cannot make the shell hold more than it allows: a call larger than
// MAX_CALL_BYTES is refused before it is parsed, an answer larger than
// MAX_ANSWER_BYTES is replaced by an error, and the page's side of the channel
// keeps at most MAX_CALLS_IN_FLIGHT calls (MAX_BYTES_IN_FLIGHT together)
// unanswered, refusing the next one.

#include "framework/app.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferlix::fw {

// What the page's own script reports of the framework's version.
inline constexpr std::string_view FRAMEWORK_VERSION = "1.0.0";

inline constexpr std::size_t MAX_CALL_BYTES = 4 * 1024 * 1024;
inline constexpr std::size_t MAX_ANSWER_BYTES = 16 * 1024 * 1024;
inline constexpr std::size_t MAX_CALLS_IN_FLIGHT = 64;
inline constexpr std::size_t MAX_BYTES_IN_FLIGHT = 16 * 1024 * 1024;

// Who called, as the framework saw it; nothing here comes from the page.
struct CallOrigin {
    std::string window_label;
    std::string webview_label;
    // The web view's current URI when the call arrived.
    std::string page_uri;
};

// Main thread only.
std::string dispatch_command(const App& app, const CallOrigin& origin, std::string_view call);

// An answer for a call that could not reach the dispatcher.
std::string error_answer(std::string_view error);

// The callback of a call whose text begins as the page's hook writes it,
// {"callback":N,...}; read from the first characters alone, so a call
// refused before it is parsed still reaches the page's promise.
std::optional<std::uint64_t> leading_callback(std::string_view call);

// The answer to a call refused for its size, addressed by its leading
// callback; `call_start` may be just the first characters of the call.
std::string oversized_call_answer(std::string_view call_start);

// The refusal texts of the channel's bounds.
std::string call_too_large_text();
std::string answer_too_large_text();
std::string too_many_calls_text();

// "<key> is not available on this platform": the answer of a granted command
// that this build cannot carry out.
std::string not_available_text(std::string_view key);

// The keys this build carries out, in byte order.
std::vector<std::string> implemented_commands();

} // namespace ferlix::fw
