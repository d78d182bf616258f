#pragma once
// The command channel of one web view. Pages get one hook,
// window.__ferlixInvoke(key, args), non-enumerable, returning a promise;
// there is no other global. The hook hands the call to a script in a script
// world of its own, the only place where the message handler exists, and
// both scripts live in the top frame alone: a frame inside the page can
// neither see the handler nor reach the hook of a page of another origin.
// The channel's script holds the bounds of commands.h (call size, calls in
// flight), so what a page sends past them never leaves its own process; a
// refusal is answered to the caller's promise.

#include "framework/gtk/gobject_ptr.h"

#include <optional>
#include <string>
#include <webkit2/webkit2.h>

namespace ferlix::fw::gtk {

inline constexpr const char* CHANNEL_HANDLER = "ferlixChannel";
inline constexpr const char* CHANNEL_WORLD = "ferlix-channel";

// A content manager with the two scripts and the handler registered; connect
// "script-message-with-reply-received::" CHANNEL_HANDLER to receive calls.
GObjectPtr<WebKitUserContentManager> make_channel_content_manager();

struct ChannelMessage {
    // When `oversized`, only the call's first characters.
    std::string call;
    // The URL of the document whose hook sent the call, as the channel's own
    // script saw it (page scripts cannot reach that world).
    std::string document_url;
    // The call or the URL is longer than a call may be; found before either
    // was copied out of the message.
    bool oversized { false };
};

// The message's parts, or none when it is not what the channel's script sends.
std::optional<ChannelMessage> read_message(JSCValue* message);

// Answers the call with the answer's JSON text.
void answer_call(WebKitScriptMessageReply* reply, JSCValue* message, const std::string& answer);

} // namespace ferlix::fw::gtk
