/*
 * Turns a page's JSON command call into a JSON answer, on the main thread. dispatch_command()
 * checks the thread and the size, then dispatch() parses the text, asks the grants whether this
 * page and window may use the key, validates the arguments and looks the key up in the handlers()
 * table. Handlers reach windows through the App and return a value or an error, and answer() wraps
 * either in an object with the page's callback id, so failures reach the page as text too. For a
 * call that is too large to parse, or that throws, leading_callback() recovers the id from the raw
 * text.
 */
#include "framework/commands.h"

#include "framework/acl.h"
#include "framework/app_inner.h"

#include <cmath>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

namespace ferlix::fw {

namespace {

using nlohmann::json;

// Lives for one handler call: the members refer to values held by dispatch() and its caller, and
// must not be kept.
struct Call {
    const App& app;
    const CallOrigin& origin;
    const std::string& key;
    const json& args;
};

using Handler = std::function<Result<json>(const Call&)>;

// An absent or null label means the calling window, whose name comes from the origin and not from
// the page's text.
Result<std::string> label_argument(const Call& call)
{
    const auto it = call.args.find("label");
    if (it == call.args.end() || it->is_null())
        return call.origin.window_label;
    if (!it->is_string())
        return fail("invalid args for " + call.key + ": label must be a string");
    return it->get<std::string>();
}

// The window a window command acts on: the one named by `label`, else the
// calling window.
Result<WindowBackend*> target_window(const Call& call)
{
    auto label = label_argument(call);
    if (!label)
        return fail(label.error());
    // Needs no lock, because commands run on the main thread, the only one that changes the window
    // map. The pointer is for this call only, as the slot may be erased later.
    auto* slot = call.app.inner()->find_window(*label);
    if (!slot || !slot->backend)
        return fail("window not found: " + *label);
    return slot->backend.get();
}

Result<const WindowConfig*> target_config(const Call& call)
{
    auto label = label_argument(call);
    if (!label)
        return fail(label.error());
    // A window that is gone still has its entry in the configuration, so the live registry is
    // asked first; otherwise its settings would go on being reported.
    if (!call.app.inner()->find_window(*label))
        return fail("window not found: " + *label);
    for (const auto& config : call.app.context().config.windows)
        if (config.label == *label)
            return &config;
    return fail("window not found: " + *label);
}

// The handler finds its window anew on each call, so the table holds no window pointers. The query
// must return something json can be built from.
template<class F> Handler window_query(F query)
{
    return [query](const Call& call) -> Result<json> {
        auto window = target_window(call);
        if (!window)
            return fail(window.error());
        return json(query(**window));
    };
}

Handler window_action(Result<> (WindowBackend::*action)())
{
    return [action](const Call& call) -> Result<json> {
        auto window = target_window(call);
        if (!window)
            return fail(window.error());
        if (auto done = ((*window)->*action)(); !done)
            return fail(done.error());
        return json(nullptr);
    };
}

// Settings the framework fixes at creation and offers no request to change.
Handler window_setting(bool WindowConfig::*setting)
{
    return [setting](const Call& call) -> Result<json> {
        auto config = target_config(call);
        if (!config)
            return fail(config.error());
        return json((*config)->*setting);
    };
}

// Sorted by label, as the map is, and without slots that have no backend.
json labels_of(const Call& call)
{
    json labels = json::array();
    for (const auto& [label, slot] : call.app.inner()->windows)
        if (slot.backend)
            labels.push_back(label);
    return labels;
}

const std::map<std::string, Handler, std::less<>>& handlers()
{
    // Built on the first call and then shared. A key missing here gets the not-available answer,
    // but only after the grants have allowed it.
    static const std::map<std::string, Handler, std::less<>> table {
        { "plugin:app|bundle_type", [](const Call&) -> Result<json> { return json(nullptr); } },
        { "plugin:app|framework_version",
            [](const Call&) -> Result<json> { return json(std::string(FRAMEWORK_VERSION)); } },
        { "plugin:app|identifier",
            [](const Call& call) -> Result<json> { return json(call.app.context().config.identifier); } },
        { "plugin:app|name",
            [](const Call& call) -> Result<json> { return json(call.app.context().package_info.name); } },
        { "plugin:app|supports_multiple_windows", [](const Call&) -> Result<json> { return json(true); } },
        { "plugin:app|version",
            [](const Call& call) -> Result<json> { return json(call.app.context().package_info.version); } },

        { "plugin:webview|get_all_webviews",
            [](const Call& call) -> Result<json> {
                json views = json::array();
                for (const auto& label : labels_of(call))
                    views.push_back({ { "label", label }, { "windowLabel", label } });
                return views;
            } },

        { "plugin:window|close", window_action(&WindowBackend::close) },
        { "plugin:window|get_all_windows", [](const Call& call) -> Result<json> { return labels_of(call); } },
        { "plugin:window|hide", window_action(&WindowBackend::hide) },
        { "plugin:window|inner_size", window_query([](const WindowBackend& w) {
             // Physical pixels, as the page's own devicePixelRatio reckons them.
             const auto [width, height] = w.inner_size();
             // At a scale of 1.5, a size of 801 by 600 becomes 1201.5 by 900 and is answered as
             // 1202 by 900, because llround rounds halves away from zero.
             const double scale = w.scale_factor();
             return json { { "width", std::llround(width * scale) }, { "height", std::llround(height * scale) } };
         }) },
        { "plugin:window|is_closable", window_setting(&WindowConfig::closable) },
        { "plugin:window|is_decorated", window_setting(&WindowConfig::decorations) },
        // The framework has no request that disables a window.
        { "plugin:window|is_enabled",
            [](const Call& call) -> Result<json> {
                // The lookup stays, so that an unknown label is still an error and not true.
                auto window = target_window(call);
                if (!window)
                    return fail(window.error());
                return json(true);
            } },
        { "plugin:window|is_focused", window_query([](const WindowBackend& w) { return w.is_focused(); }) },
        { "plugin:window|is_fullscreen", window_query([](const WindowBackend& w) { return w.is_fullscreen(); }) },
        { "plugin:window|is_maximizable", window_setting(&WindowConfig::maximizable) },
        { "plugin:window|is_maximized", window_query([](const WindowBackend& w) { return w.is_maximized(); }) },
        { "plugin:window|is_minimizable", window_setting(&WindowConfig::minimizable) },
        { "plugin:window|is_minimized", window_query([](const WindowBackend& w) { return w.is_minimized(); }) },
        { "plugin:window|is_resizable", window_setting(&WindowConfig::resizable) },
        { "plugin:window|is_visible", window_query([](const WindowBackend& w) { return w.is_visible(); }) },
        { "plugin:window|scale_factor", window_query([](const WindowBackend& w) { return w.scale_factor(); }) },
        { "plugin:window|set_focus", window_action(&WindowBackend::set_focus) },
        { "plugin:window|show", window_action(&WindowBackend::show) },
        { "plugin:window|title", window_query([](const WindowBackend& w) { return w.title(); }) },
        { "plugin:window|unminimize", window_action(&WindowBackend::unminimize) },
    };
    return table;
}

std::string answer(const json& callback, Result<json> outcome)
{
    json out { { "callback", callback }, { "ok", outcome.has_value() } };
    if (outcome)
        out["value"] = std::move(*outcome);
    else
        out["error"] = outcome.error().message();
    // Page-given texts are valid UTF-8 (the parser checked), so nothing is
    // replaced in practice; the fallback only keeps dump() from throwing.
    auto text = out.dump(-1, ' ', false, json::error_handler_t::replace);
    // Measured on the whole serialized answer. The second pass carries just the id and a short
    // fixed text, so it goes no deeper, and the page gets an error in place of the value.
    if (text.size() > MAX_ANSWER_BYTES)
        return answer(callback, fail(answer_too_large_text()));
    return text;
}

json callback_json(std::optional<std::uint64_t> callback)
{
    return callback ? json(*callback) : json(nullptr);
}

bool is_callback_id(const json& value)
{
    // The parser stores 7 as unsigned, which passes at once. The second test is for integers
    // stored as signed, where -1 fails; 7.0 is a float and fails both.
    return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

std::string dispatch(const App& app, const CallOrigin& origin, std::string_view text)
{
    // With exceptions off, bad JSON comes back as a discarded value. args below may point into
    // this object, so it has to live until the handler returns.
    const json call = json::parse(text, nullptr, false);
    if (call.is_discarded())
        return answer(nullptr, fail("invalid command call: not JSON"));
    if (!call.is_object())
        return answer(nullptr, fail("invalid command call: not an object"));

    // Only to address the answer; it is checked once the call is allowed.
    json callback = nullptr;
    if (const auto it = call.find("callback"); it != call.end() && is_callback_id(*it))
        callback = *it;

    const auto key_it = call.find("key");
    if (key_it == call.end())
        return answer(callback, fail("invalid command call: missing key"));
    if (!key_it->is_string())
        return answer(callback, fail("invalid command call: key is not a string"));
    const std::string key = key_it->get<std::string>();

    const auto page = page_context_of(origin.page_uri);
    // Comes before the checks of callback, args and table, so a page without the grant gets the
    // refusal text whether or not the key is implemented and whatever else is wrong with the call.
    if (check_command(app.context().grants, key, origin.window_label, origin.webview_label, page) != Decision::Allowed)
        return answer(callback, fail(refusal_text(key)));

    if (const auto it = call.find("callback"); it == call.end() || !is_callback_id(*it))
        return answer(nullptr, fail("invalid command call: callback is not a non-negative integer"));
    static const json no_args = json::object();
    const json* args = &no_args;
    // Missing or null args become an empty object, so handlers can call find() without testing the
    // type.
    if (const auto it = call.find("args"); it != call.end() && !it->is_null()) {
        if (!it->is_object())
            return answer(callback, fail("invalid args for " + key + ": expected an object"));
        args = &*it;
    }

    const auto& table = handlers();
    const auto handler = table.find(key);
    if (handler == table.end())
        return answer(callback, fail(not_available_text(key)));
    return answer(callback, handler->second(Call { app, origin, key, *args }));
}

} // namespace

std::string dispatch_command(const App& app, const CallOrigin& origin, std::string_view call)
{
    if (!app.is_main_thread())
        return error_answer("commands run on the main thread");
    // Before the parse: a parsed text takes many times its size.
    if (call.size() > MAX_CALL_BYTES)
        return oversized_call_answer(call);
    // The parsed call is gone once an exception has left dispatch(), so the id for the answer has
    // to be read from the raw text again.
    try {
        return dispatch(app, origin, call);
    } catch (const std::exception& e) {
        // A fault in one command must not take the page's channel down, nor
        // leave its promise waiting.
        return answer(callback_json(leading_callback(call)), fail(std::string("command failed: ") + e.what()));
    }
}

std::string error_answer(std::string_view error)
{
    return answer(nullptr, fail(std::string(error)));
}

// Scans the text without parsing it, so it also works on a call that is too large or cut off. The
// callback must come first and without spaces: {"callback":42,"key" gives 42, while { "callback":
// 42 gives nothing.
std::optional<std::uint64_t> leading_callback(std::string_view call)
{
    constexpr std::string_view START = "{\"callback\":";
    if (!call.starts_with(START))
        return std::nullopt;
    call.remove_prefix(START.size());
    // Sixteen digits hold every id the page's counter reaches (it stays below 2^53).
    constexpr std::size_t MAX_DIGITS = 16;
    std::uint64_t value = 0;
    std::size_t digits = 0;
    // The loop may take a 17th digit, so that a longer number is refused below and not cut to its
    // first 16. Even 17 digits stay far under the 64-bit limit.
    while (digits < call.size() && digits <= MAX_DIGITS && call[digits] >= '0' && call[digits] <= '9')
        value = value * 10 + static_cast<std::uint64_t>(call[digits++] - '0');
    // Without a comma or brace after the digits the number may be incomplete: a text that ends in
    // 12 could have gone on as 123.
    if (digits == 0 || digits > MAX_DIGITS || digits == call.size() || (call[digits] != ',' && call[digits] != '}'))
        return std::nullopt;
    // JSON allows no leading zeros, so 0 passes and 007 doesn't.
    if (digits > 1 && call[0] == '0')
        return std::nullopt;
    return value;
}

// The start of the call is enough, as long as it reaches the character after the id.
std::string oversized_call_answer(std::string_view call_start)
{
    return answer(callback_json(leading_callback(call_start)), fail(call_too_large_text()));
}

std::string call_too_large_text()
{
    return "command call too large: more than " + std::to_string(MAX_CALL_BYTES) + " bytes";
}

std::string answer_too_large_text()
{
    return "command answer too large: more than " + std::to_string(MAX_ANSWER_BYTES) + " bytes";
}

std::string too_many_calls_text()
{
    return "too many command calls in flight: at most " + std::to_string(MAX_CALLS_IN_FLIGHT) + " calls of "
        + std::to_string(MAX_BYTES_IN_FLIGHT) + " bytes together";
}

std::string not_available_text(std::string_view key)
{
    return std::string(key) + " is not available on this platform";
}

std::vector<std::string> implemented_commands()
{
    // Taken from the table that dispatch() uses, so the list can't differ from what is callable;
    // the keys come out sorted.
    std::vector<std::string> keys;
    for (const auto& [key, handler] : handlers())
        keys.push_back(key);
    return keys;
}

} // namespace ferlix::fw
