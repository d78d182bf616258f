/*
 * Builds the content manager that carries a page's command calls to the native side, and unpacks
 * the messages that arrive. A call starts in the hook script in the page's world, crosses to the
 * bridge script as the text of a ferlix:call event, and is posted from there to the native
 * handler. read_message checks and copies it, and answer_call sends the reply, which the bridge
 * hands back as a ferlix:answer event that settles the hook's promise by its callback number. Both
 * scripts get their limits from the native constants through with_bounds.
 */
#include "framework/gtk/page_channel.h"

#include "base/json_string.h"
#include "framework/commands.h"

#include <optional>
#include <string_view>
#include <utility>

#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "the page command channel needs script message handlers with replies (WebKitGTK 2.40 or later)"
#endif

namespace ferlix::fw::gtk {

namespace {

// The page's world. What the page may change later (JSON, Map, Promise,
// dispatchEvent) is taken before any page script runs, so a page can only
// disturb its own calls.
constexpr const char* HOOK_SCRIPT = R"js((() => {
  "use strict";
  const MAX_CALL = @MAX_CALL@, MAX_CALLS = @MAX_CALLS@;
  const TOO_LARGE = @TOO_LARGE@, TOO_MANY = @TOO_MANY@;
  const target = window;
  const addListener = EventTarget.prototype.addEventListener;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Custom = CustomEvent;
  const PromiseType = Promise;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const pending = new Map();
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapDelete = Map.prototype.delete;
  const mapSize = Object.getOwnPropertyDescriptor(Map.prototype, "size").get;
  let next = 0;
  addListener.call(target, "ferlix:answer", (event) => {
    const text = event.detail;
    if (typeof text !== "string") return;
    let answer;
    try { answer = parse(text); } catch (e) { return; }
    if (answer === null || typeof answer !== "object") return;
    const entry = mapGet.call(pending, answer.callback);
    if (!entry) return;
    mapDelete.call(pending, answer.callback);
    if (answer.ok === true) entry.resolve(answer.value);
    else entry.reject(answer.error);
  });
  const invoke = function (key, args) {
    return new PromiseType((resolve, reject) => {
      if (mapSize.call(pending) >= MAX_CALLS) {
        reject(TOO_MANY);
        return;
      }
      const callback = ++next;
      let text;
      try {
        // The callback leads, so a call refused before it is parsed is
        // still answered to this promise.
        text = stringify({ callback: callback, key: key, args: args === undefined ? {} : args });
      } catch (e) {
        reject("invalid command call: " + e);
        return;
      }
      if (text.length > MAX_CALL) {
        reject(TOO_LARGE);
        return;
      }
      mapSet.call(pending, callback, { resolve: resolve, reject: reject });
      dispatch.call(target, new Custom("ferlix:call", { detail: text }));
    });
  };
  Object.defineProperty(target, "__ferlixInvoke",
    { value: invoke, enumerable: false, writable: false, configurable: false });
})();)js";

// The channel's own world: the page's scripts cannot run here, so the
// handler below is out of their reach, and so are the bounds, which hold
// also for calls a page sends past the hook. Only texts cross between the
// worlds. A call's length counts UTF-16 units, never more than its bytes.
constexpr const char* BRIDGE_SCRIPT = R"js((() => {
  "use strict";
  const MAX_CALL = @MAX_CALL@, MAX_CALLS = @MAX_CALLS@, MAX_BYTES = @MAX_BYTES@;
  const TOO_LARGE = @TOO_LARGE@, TOO_MANY = @TOO_MANY@;
  const channel = window.webkit.messageHandlers.ferlixChannel;
  let calls = 0;
  let bytes = 0;
  const answer = (text) => window.dispatchEvent(new CustomEvent("ferlix:answer", { detail: text }));
  const refuse = (text, error) => {
    const found = /^\{"callback":(0|[1-9][0-9]{0,15})[,}]/.exec(text.slice(0, 32));
    answer(JSON.stringify({ callback: found ? Number(found[1]) : null, ok: false, error: error }));
  };
  window.addEventListener("ferlix:call", (event) => {
    const text = event.detail;
    if (typeof text !== "string") return;
    if (text.length > MAX_CALL) {
      refuse(text, TOO_LARGE);
      return;
    }
    if (calls >= MAX_CALLS || bytes + text.length > MAX_BYTES) {
      refuse(text, TOO_MANY);
      return;
    }
    calls += 1;
    bytes += text.length;
    const settle = () => {
      calls -= 1;
      bytes -= text.length;
    };
    channel.postMessage({ call: text, url: location.href }).then((reply) => {
      settle();
      answer(String(reply));
    }, (error) => {
      settle();
      refuse(text, "command channel failed: " + error);
    });
  });
})();)js";

// The scripts with the bounds of the native side written into them.
std::string with_bounds(std::string script)
{
    // Numbers go in as decimal digits and the refusal texts as JSON string literals, so each
    // becomes a valid JavaScript expression. The closing @ keeps the names apart: @MAX_CALL@ does
    // not match inside @MAX_CALLS@.
    const std::pair<std::string_view, std::string> values[] {
        { "@MAX_CALL@", std::to_string(MAX_CALL_BYTES) },
        { "@MAX_CALLS@", std::to_string(MAX_CALLS_IN_FLIGHT) },
        { "@MAX_BYTES@", std::to_string(MAX_BYTES_IN_FLIGHT) },
        { "@TOO_LARGE@", json_string(call_too_large_text()) },
        { "@TOO_MANY@", json_string(too_many_calls_text()) },
    };
    // The search resumes behind the inserted value, so a value holding its own placeholder could
    // not loop forever. A name the script lacks, such as @MAX_BYTES@ in the hook, is passed over.
    for (const auto& [name, value] : values)
        for (auto at = script.find(name); at != std::string::npos; at = script.find(name, at + value.size()))
            script.replace(at, name.size(), value);
    return script;
}

void add_script(WebKitUserContentManager* manager, const char* source, const char* world)
{
    // A null world selects the page's own world. Injection at document start is what gives the
    // hook its turn ahead of the page's scripts, and the two null lists set no URL filter.
    WebKitUserScript* script = world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
                                     : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    // The manager holds its own reference to the script, so the one from the constructor is given
    // up here.
    webkit_user_script_unref(script);
}

// None stands for a missing value or one that is not a string, which keeps it apart from an empty
// string.
std::optional<std::string> string_of(JSCValue* value)
{
    if (!value || !jsc_value_is_string(value))
        return std::nullopt;
    // As bytes: a text with a NUL in it must not be cut short.
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    if (!bytes)
        return std::nullopt;
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // An empty GBytes may report null data, and a std::string must not be built from a null
    // pointer.
    std::string text(data ? data : "", data ? size : 0);
    g_bytes_unref(bytes);
    return text;
}

// What a JavaScript string reports as its length, read without copying the
// string; never more than the length of its UTF-8 form.
double length_of(JSCValue* text)
{
    auto length = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(text, "length"));
    return length && jsc_value_is_number(length.get()) ? jsc_value_to_double(length.get()) : 0.0;
}

} // namespace

GObjectPtr<WebKitUserContentManager> make_channel_content_manager()
{
    auto manager = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    // The bridge looks up the handler as soon as it runs, so the handler must be registered under
    // the same name and in the same world that the bridge is injected into.
    webkit_user_content_manager_register_script_message_handler_with_reply(
        manager.get(), CHANNEL_HANDLER, CHANNEL_WORLD);
    add_script(manager.get(), with_bounds(HOOK_SCRIPT).c_str(), nullptr);
    add_script(manager.get(), with_bounds(BRIDGE_SCRIPT).c_str(), CHANNEL_WORLD);
    return manager;
}

// Types are checked first, then lengths, and only then is anything copied. A message that is not
// an object with the strings call and url gives none, while one that is merely too long gives an
// oversized result, so that it can still be refused by callback number.
std::optional<ChannelMessage> read_message(JSCValue* message)
{
    if (!message || !jsc_value_is_object(message))
        return std::nullopt;
    auto call = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(message, "call"));
    auto url = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(message, "url"));
    if (!call || !jsc_value_is_string(call.get()) || !url || !jsc_value_is_string(url.get()))
        return std::nullopt;
    ChannelMessage out;
    // The lengths count UTF-16 units and the limit counts bytes, so a text found too long here
    // surely is. One that passes may still take more bytes once copied: ten euro signs are 10
    // units but 30 bytes in UTF-8.
    if (length_of(call.get()) > MAX_CALL_BYTES || length_of(url.get()) > MAX_CALL_BYTES) {
        // Enough of the call to address the refusal, and no more.
        auto start = GObjectPtr<JSCValue>::adopt(
            jsc_value_object_invoke_method(call.get(), "slice", G_TYPE_INT, 0, G_TYPE_INT, 32, G_TYPE_NONE));
        // The opening {"callback": takes 12 characters, and the bridge's pattern reads at most 16
        // digits and one closing character after it, 29 in all, so 32 are enough. document_url
        // stays empty on this path, so oversized has to be tested before it is used.
        out.call = string_of(start.get()).value_or("");
        out.oversized = true;
        return out;
    }
    auto call_text = string_of(call.get());
    auto url_text = string_of(url.get());
    if (!call_text || !url_text)
        return std::nullopt;
    out.call = std::move(*call_text);
    out.document_url = std::move(*url_text);
    return out;
}

// The hook parses this text and looks for callback, ok, and value or error. A text that is not
// such an object, or that names a callback no longer pending, settles no promise. The string is
// made in the message's own context because a JSCValue belongs to one.
void answer_call(WebKitScriptMessageReply* reply, JSCValue* message, const std::string& answer)
{
    auto* value = jsc_value_new_string(jsc_value_get_context(message), answer.c_str());
    webkit_script_message_reply_return_value(reply, value);
    // The reply does not take over the value, so the reference made above is dropped here.
    g_object_unref(value);
}

} // namespace ferlix::fw::gtk
