/*
 * Carries a command call from the page to native code and the answer back, as JSON text. The hook
 * numbers the call, keeps its promise under that number and fires "ferlix:call"; the bridge posts
 * the text and the document's address to the message handler. read_message unpacks that message,
 * and answer_call returns a text that the bridge fires as "ferlix:answer", so that the hook can
 * settle the promise with the same number.
 */
#include "framework/gtk/page_channel.h"

#include <optional>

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
      const callback = ++next;
      let text;
      try {
        text = stringify({ key: key, args: args === undefined ? {} : args, callback: callback });
      } catch (e) {
        reject("invalid command call: " + e);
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
// handler below is out of their reach. Only texts cross between the worlds.
constexpr const char* BRIDGE_SCRIPT = R"js((() => {
  "use strict";
  const channel = window.webkit.messageHandlers.ferlixChannel;
  window.addEventListener("ferlix:call", (event) => {
    const text = event.detail;
    if (typeof text !== "string") return;
    channel.postMessage({ call: text, url: location.href }).then((answer) => {
      window.dispatchEvent(new CustomEvent("ferlix:answer", { detail: String(answer) }));
    }, () => {});
  });
})();)js";

// A null world puts the script among the page's own; a name puts it in that world. Injection at
// document start lets the hook take its copies before page scripts run.
void add_script(WebKitUserContentManager* manager, const char* source, const char* world)
{
    WebKitUserScript* script = world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
                                     : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

std::optional<std::string> string_of(JSCValue* value)
{
    // Without the type check a number or an object would be converted, 5 becoming "5", and a
    // malformed message would pass.
    if (!value || !jsc_value_is_string(value))
        return std::nullopt;
    // As bytes: a text with a NUL in it must not be cut short.
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    if (!bytes)
        return std::nullopt;
    gsize size = 0;
    // GLib may return null data for an empty buffer; the text is then empty, which still counts as
    // a string and not as a failure.
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string text(data ? data : "", data ? size : 0);
    g_bytes_unref(bytes);
    return text;
}

} // namespace

GObjectPtr<WebKitUserContentManager> make_channel_content_manager()
{
    auto manager = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    // BRIDGE_SCRIPT spells the handler name out, so a change of CHANNEL_HANDLER must be made there
    // too. The world must match the one the bridge is added to, or it would find no handler.
    webkit_user_content_manager_register_script_message_handler_with_reply(
        manager.get(), CHANNEL_HANDLER, CHANNEL_WORLD);
    add_script(manager.get(), HOOK_SCRIPT, nullptr);
    add_script(manager.get(), BRIDGE_SCRIPT, CHANNEL_WORLD);
    return manager;
}

std::optional<ChannelMessage> read_message(JSCValue* message)
{
    if (!message || !jsc_value_is_object(message))
        return std::nullopt;
    ChannelMessage out;
    // Both parts must be strings. A missing property reads as undefined, which string_of refuses,
    // so a message without a URL gives none rather than an empty URL.
    for (auto [name, field] : { std::pair { "call", &out.call }, std::pair { "url", &out.document_url } }) {
        auto value = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(message, name));
        auto text = string_of(value.get());
        if (!text)
            return std::nullopt;
        *field = std::move(*text);
    }
    return out;
}

// The text must repeat the call's number: {"callback":3,"ok":true,"value":7} resolves the
// document's third call with 7, while any ok other than true rejects it with the error member. The
// message supplies the context for the new string, so it must not be null here.
void answer_call(WebKitScriptMessageReply* reply, JSCValue* message, const std::string& answer)
{
    auto* value = jsc_value_new_string(jsc_value_get_context(message), answer.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

} // namespace ferlix::fw::gtk
