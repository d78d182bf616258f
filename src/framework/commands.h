#pragma once
// The command channel's dispatcher: a page's call (the JSON text
// {"key": ..., "args": {...}, "callback": N}) is checked against the grant
// table before anything else about it is looked at, then run on the main
// thread. Every call gets one answer, the JSON text
// {"callback": N, "ok": true, "value": ...} or {"callback": N, "ok": false,
// "error": "..."}; a refused call's error is "Command <key> not allowed by
// ACL", and nothing is logged. A malformed call changes nothing.

#include "framework/app.h"

#include <string>
#include <string_view>
#include <vector>

namespace ferlix::fw {

// What the page's own script reports of the framework's version.
inline constexpr std::string_view FRAMEWORK_VERSION = "1.0.0";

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

// "<key> is not available on this platform": the answer of a granted command
// that this build cannot carry out.
std::string not_available_text(std::string_view key);

// The keys this build carries out, in byte order.
std::vector<std::string> implemented_commands();

} // namespace ferlix::fw
