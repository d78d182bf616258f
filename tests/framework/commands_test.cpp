// The command dispatcher behind the page channel, on the headless backend:
// calls as pages send them, with the real grant table.

#include "config/context.h"
#include "framework/app.h"
#include "framework/commands.h"
#include "framework/headless/headless_backend.h"
#include "framework/window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace ferlix::fw {
namespace {

using nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drives the command dispatcher in a headless application: a test body runs during set-up, sends
// call texts as a window's page would, and compares the JSON answers and the requests the recorder
// noted. Whether a call is granted depends on the calling window and its current URL, so a test
// navigates before it calls. The later tests cover the main thread rule, the size limits on calls
// and answers, and how a callback is read without parsing the call.
constexpr const char* SPLASH = "ferlix://localhost/index.html";

// Runs `body` on the main thread once the loop is ready, then ends the loop.
void with_app(const std::function<void(const App&, HeadlessRecorder&)>& body, Context context = {})
{
    // A context without windows, such as the default argument, is replaced by the generated one;
    // one that a test has prepared with windows is kept.
    if (context.config.windows.empty())
        context = config::generated_context(config::WindowIcon::None);
    // Shared with the backend, which is moved into the builder, so that the test can still read
    // what was recorded.
    auto recorder = std::make_shared<HeadlessRecorder>();
    Builder builder;
    builder.backend(std::make_unique<HeadlessBackend>(recorder));
    builder.setup([&](const App& app) {
        // An ASSERT that fails in the body returns from the body alone, so the exit below is still
        // requested and the loop ends.
        body(app, *recorder);
        (void)app.exit(0);
        return Result<> {};
    });
    auto app = builder.build(std::move(context));
    ASSERT_TRUE(app);
    EXPECT_EQ(app->run({}), 0);
}

// Sends the text untouched, so broken JSON reaches the dispatcher as well. Without an answer the
// test fails but goes on, and the caller gets null.
json call(HeadlessRecorder& recorder, std::string_view text, const std::string& label = "main")
{
    auto answer = recorder.simulate_page_call(label, text);
    EXPECT_TRUE(answer) << "no channel on window " << label;
    return answer ? json::parse(*answer) : json();
}

// Builds a well-formed call around the key. nlohmann::json sorts object members by name, so the
// text starts with args and not with callback, which is not the form leading_callback reads.
json invoke(HeadlessRecorder& recorder, const std::string& key, json args = json::object(), int callback = 1)
{
    return call(recorder, json { { "key", key }, { "args", std::move(args) }, { "callback", callback } }.dump());
}

// The window main must exist, as the result of get_window is dereferenced. A failed navigation
// ends this helper but not the test that called it.
void open_page(const App& app, const std::string& url)
{
    ASSERT_TRUE(app.get_window("main")->navigate(url));
}

struct Malformed {
    std::string_view call;
    std::string_view error;
};

TEST(Commands, MalformedCallsAreAnsweredWithAnErrorAndChangeNothing)
{
    // The rows also fix the order of checks: {} lacks both key and callback and is answered for
    // the key, while the last row has bad args, a bad callback and no grant and is answered for
    // the grant.
    const std::vector<Malformed> cases {
        { "", "invalid command call: not JSON" },
        { "{\"key\": ", "invalid command call: not JSON" },
        { "[\"plugin:window|hide\"]", "invalid command call: not an object" },
        { "\"plugin:window|hide\"", "invalid command call: not an object" },
        { "42", "invalid command call: not an object" },
        { "{}", "invalid command call: missing key" },
        { R"({"args": {}, "callback": 1})", "invalid command call: missing key" },
        { R"({"key": 5, "callback": 1})", "invalid command call: key is not a string" },
        { R"({"key": null, "callback": 1})", "invalid command call: key is not a string" },
        { R"({"key": ["plugin:window|hide"], "callback": 1})", "invalid command call: key is not a string" },
        { R"({"key": "plugin:window|hide", "args": [], "callback": 1})",
            "invalid args for plugin:window|hide: expected an object" },
        { R"({"key": "plugin:window|hide", "args": "label=main", "callback": 1})",
            "invalid args for plugin:window|hide: expected an object" },
        { R"({"key": "plugin:window|hide", "args": {"label": 7}, "callback": 1})",
            "invalid args for plugin:window|hide: label must be a string" },
        { R"({"key": "plugin:window|hide", "args": {"label": "settings"}, "callback": 1})",
            "window not found: settings" },
        { R"({"key": "plugin:window|hide", "args": {}})",
            "invalid command call: callback is not a non-negative integer" },
        { R"({"key": "plugin:window|hide", "args": {}, "callback": -1})",
            "invalid command call: callback is not a non-negative integer" },
        { R"({"key": "plugin:window|hide", "args": {}, "callback": "1"})",
            "invalid command call: callback is not a non-negative integer" },
        // Unknown plug-ins and commands, and the registered plug-ins without a grant.
        { R"({"key": "plugin:nosuch|hide", "args": {}, "callback": 1})",
            "Command plugin:nosuch|hide not allowed by ACL" },
        { R"({"key": "plugin:window|fly", "args": {}, "callback": 1})",
            "Command plugin:window|fly not allowed by ACL" },
        { R"({"key": "window|hide", "args": {}, "callback": 1})", "Command window|hide not allowed by ACL" },
        { R"({"key": "plugin:autostart|enable", "args": {}, "callback": 1})",
            "Command plugin:autostart|enable not allowed by ACL" },
        { R"({"key": "plugin:updater|check", "args": {}, "callback": 1})",
            "Command plugin:updater|check not allowed by ACL" },
        // The grant comes first: nothing else of a refused call is looked at.
        { R"({"key": "plugin:window|maximize", "args": [], "callback": "x"})",
            "Command plugin:window|maximize not allowed by ACL" },
    };
    with_app([&](const App& app, HeadlessRecorder& recorder) {
        open_page(app, SPLASH);
        // Taken after the navigation, which is itself a recorded request, so a later difference
        // can only come from the calls below.
        const auto before = recorder.requests("main");
        for (const auto& c : cases) {
            const auto answer = call(recorder, c.call);
            EXPECT_EQ(answer.value("ok", true), false) << c.call;
            EXPECT_EQ(answer.value("error", ""), c.error) << c.call;
            EXPECT_FALSE(answer.contains("value")) << c.call;
        }
        EXPECT_EQ(recorder.requests("main"), before);
        EXPECT_TRUE(recorder.visible("main"));
        // The channel still works afterwards.
        EXPECT_EQ(invoke(recorder, "plugin:window|is_visible")["value"], true);
    });
}

TEST(Commands, AnswersCarryTheCallbackOfTheCall)
{
    with_app([](const App& app, HeadlessRecorder& recorder) {
        open_page(app, SPLASH);
        // 41 goes out with a granted call and 42 with a refused one: the callback comes back in
        // both, so a page can match either answer to its call.
        EXPECT_EQ(invoke(recorder, "plugin:app|name", json::object(), 41)["callback"], 41);
        EXPECT_EQ(invoke(recorder, "plugin:window|maximize", json::object(), 42)["callback"], 42);
        EXPECT_EQ(call(recorder, "{}")["callback"], nullptr);
    });
}

TEST(Commands, TheSplashPageQueriesTheApplicationAndTheWindow)
{
    with_app([](const App& app, HeadlessRecorder& recorder) {
        open_page(app, SPLASH);
        // A failed query is reported with its key and full answer, and a missing value becomes
        // null, so the remaining queries still run.
        const auto value = [&](const std::string& key) {
            const auto answer = invoke(recorder, key);
            EXPECT_EQ(answer["ok"], true) << key << ": " << answer.dump();
            return answer.value("value", json());
        };
        EXPECT_EQ(value("plugin:app|name"), "Ferlix");
        EXPECT_EQ(value("plugin:app|version"), "0.3.0");
        EXPECT_EQ(value("plugin:app|identifier"), "ai.ferlix.desktop");
        EXPECT_EQ(value("plugin:app|framework_version"), std::string(FRAMEWORK_VERSION));
        EXPECT_EQ(value("plugin:app|supports_multiple_windows"), true);
        EXPECT_EQ(value("plugin:window|title"), "Ferlix");
        EXPECT_EQ(value("plugin:window|inner_size"), (json { { "width", 1280 }, { "height", 840 } }));
        EXPECT_EQ(value("plugin:window|scale_factor"), 1.0);
        EXPECT_EQ(value("plugin:window|is_minimized"), false);
        EXPECT_EQ(value("plugin:window|is_maximized"), false);
        EXPECT_EQ(value("plugin:window|is_fullscreen"), false);
        EXPECT_EQ(value("plugin:window|is_resizable"), true);
        EXPECT_EQ(value("plugin:window|is_closable"), true);
        EXPECT_EQ(value("plugin:window|get_all_windows"), json::array({ "main" }));
        EXPECT_EQ(value("plugin:webview|get_all_webviews"),
            json::array({ { { "label", "main" }, { "windowLabel", "main" } } }));
    });
}

TEST(Commands, WindowCommandsActOnTheWindow)
{
    with_app([](const App& app, HeadlessRecorder& recorder) {
        open_page(app, SPLASH);
        // No label is given, so the command acts on the calling window. Success without a result
        // is a null value.
        EXPECT_EQ(invoke(recorder, "plugin:window|hide")["value"], nullptr);
        EXPECT_FALSE(recorder.visible("main"));
        EXPECT_EQ(invoke(recorder, "plugin:window|is_visible")["value"], false);
        recorder.simulate_minimize("main");
        EXPECT_EQ(invoke(recorder, "plugin:window|show", { { "label", "main" } })["ok"], true);
        EXPECT_EQ(invoke(recorder, "plugin:window|unminimize")["ok"], true);
        EXPECT_EQ(invoke(recorder, "plugin:window|set_focus")["ok"], true);
        EXPECT_EQ(invoke(recorder, "plugin:window|is_focused")["value"], true);
        EXPECT_EQ(invoke(recorder, "plugin:window|close")["ok"], true);
        // Six requests in the order they were made. The queries is_visible and is_focused leave no
        // entry, and neither does the simulated minimize.
        EXPECT_THAT(recorder.requests("main"),
            ElementsAre("navigate ferlix://localhost/index.html", "hide", "show", "unminimize", "set_focus", "close"));
    });
}

TEST(Commands, EveryGrantedKeyRunsOrSaysItIsNotAvailable)
{
    with_app([](const App& app, HeadlessRecorder& recorder) {
        open_page(app, SPLASH);
        std::vector<std::string> ran;
        // Empty args are sent for each granted key on the same window, so commands such as hide
        // and close really run while other keys are still to be called. A refusal or an args error
        // fails in the else branch.
        for (const auto& [key, entries] : app.context().grants.allowed) {
            const auto answer = invoke(recorder, key);
            if (answer["ok"] == true)
                ran.push_back(key);
            else
                EXPECT_EQ(answer["error"], not_available_text(key)) << key;
        }
        // Order counts here: implemented_commands must list its keys as the grant table is walked.
        // A command implemented without a grant would be missing from ran.
        EXPECT_EQ(ran, implemented_commands());
        EXPECT_EQ(
            invoke(recorder, "plugin:menu|popup")["error"], "plugin:menu|popup is not available on this platform");
    });
}

TEST(Commands, HostPagesOnLoopbackMayCallButOtherPagesMayNot)
{
    with_app([](const App& app, HeadlessRecorder& recorder) {
        for (const auto* page : { "http://127.0.0.1:41739/?token=abc", "http://localhost:41739/ferlix/chat" }) {
            open_page(app, page);
            EXPECT_EQ(invoke(recorder, "plugin:window|hide")["ok"], true) << page;
            // Brings the window back, which the visibility checks of the second loop rely on.
            EXPECT_EQ(invoke(recorder, "plugin:window|show")["ok"], true) << page;
            EXPECT_EQ(invoke(recorder, "plugin:window|set_title")["error"],
                "Command plugin:window|set_title not allowed by ACL")
                << page;
        }
        // Near misses and strangers: https instead of http, the IPv6 loopback, an address on the
        // local network, a public site, and a text with no scheme.
        for (const auto* page : { "https://127.0.0.1:41739/", "http://[::1]:41739/", "http://192.168.1.5:41739/",
                 "https://example.com/", "index.html" }) {
            open_page(app, page);
            // Read anew for each page, because open_page has just added a navigate request.
            const auto before = recorder.requests("main");
            EXPECT_EQ(invoke(recorder, "plugin:window|hide")["error"], "Command plugin:window|hide not allowed by ACL")
                << page;
            // What the page says of itself does not count.
            EXPECT_EQ(call(recorder,
                          R"({"key": "plugin:window|hide", "args": {}, "callback": 1,
                              "origin": "ferlix://localhost", "url": "ferlix://localhost/index.html"})")["ok"],
                false)
                << page;
            EXPECT_EQ(recorder.requests("main"), before);
            EXPECT_TRUE(recorder.visible("main"));
        }
    });
}

TEST(Commands, CallsFromAnotherWindowCarryItsLabel)
{
    auto context = config::generated_context(config::WindowIcon::None);
    auto other = context.config.windows.front();
    other.label = "settings";
    context.config.windows.push_back(other);
    with_app(
        [](const App& app, HeadlessRecorder& recorder) {
            // The same page from which main may hide its window, so the refusal below comes from
            // the calling label and not from the URL.
            ASSERT_TRUE(app.get_window("settings")->navigate(SPLASH));
            // The label in args names the target, while the last argument is the window that
            // calls. Naming main as the target does not lend the call main's grant.
            const auto answer = call(
                recorder, R"({"key": "plugin:window|hide", "args": {"label": "main"}, "callback": 1})", "settings");
            EXPECT_EQ(answer["error"], "Command plugin:window|hide not allowed by ACL");
            EXPECT_TRUE(recorder.visible("main"));
            EXPECT_TRUE(recorder.visible("settings"));
        },
        std::move(context));
}

TEST(Commands, RunOnlyOnTheMainThread)
{
    with_app([](const App& app, HeadlessRecorder&) {
        std::string answer;
        // Calls the dispatcher directly from another thread. The join comes before answer is read,
        // so the string is not raced on; the main thread is blocked meanwhile, so the dispatcher
        // must answer without its help.
        std::thread([&] {
            answer = dispatch_command(app, { "main", "main", SPLASH }, R"({"key":"plugin:window|hide","callback":1})");
        }).join();
        EXPECT_EQ(json::parse(answer)["error"], "commands run on the main thread");
    });
}

// A call of exactly `size` bytes: `head`, then a pad inside the args, then
// the rest of the object.
std::string call_of_size(std::size_t size, std::string_view head = R"({"callback":7,"key":"plugin:app|name",)")
{
    std::string text(head);
    text += R"("args":{"pad":")";
    const std::string tail = "\"}}";
    // The pad takes what the other parts leave over. With the default head there are 53 bytes
    // before the pad and 3 after it, so size 100 gets 44 x's. A size below 56 would wrap around,
    // as the subtraction is unsigned.
    text.append(size - text.size() - tail.size(), 'x');
    return text + tail;
}

struct SizeCase {
    std::string name;
    std::string call;
    json answer;
};

TEST(Commands, ACallOverTheSizeLimitIsRefusedBeforeItIsParsed)
{
    const json too_large { { "ok", false }, { "error", call_too_large_text() } };
    const auto with_callback = [&](json callback) {
        auto out = too_large;
        out["callback"] = std::move(callback);
        return out;
    };
    // The limit itself is still accepted: a call of MAX_CALL_BYTES runs the command and one byte
    // more is refused. A refused call gets its callback back only if the text starts with it.
    const std::vector<SizeCase> cases {
        { "at the limit", call_of_size(MAX_CALL_BYTES), { { "callback", 7 }, { "ok", true }, { "value", "Ferlix" } } },
        { "one byte over", call_of_size(MAX_CALL_BYTES + 1), with_callback(7) },
        // Never parsed: not "not JSON".
        { "over and not JSON", std::string(MAX_CALL_BYTES + 1, '{'), with_callback(nullptr) },
        // Addressed only by a leading callback, as the hook writes calls.
        { "over, callback last", call_of_size(MAX_CALL_BYTES + 1, R"({"key":"plugin:app|name",)"),
            with_callback(nullptr) },
        // Bytes count, not characters: 3 bytes each.
        { "over in Chinese",
            R"({"callback":8,"key":"plugin:app|name","args":{"pad":")" +
                [] {
                    std::string pad;
                    // If the limit were 300, 100 of these characters would fill it, and the 56
                    // bytes around them would make 356 bytes in 156 characters: over the limit in
                    // bytes, under it in characters.
                    for (std::size_t i = 0; i < MAX_CALL_BYTES / 3; ++i)
                        pad += "字";
                    return pad;
                }()
                + "\"}}",
            with_callback(8) },
    };
    with_app([&](const App& app, HeadlessRecorder& recorder) {
        open_page(app, SPLASH);
        for (const auto& c : cases)
            EXPECT_EQ(call(recorder, c.call), c.answer) << c.name;
    });
}

TEST(Commands, AnAnswerOverTheSizeLimitBecomesAnError)
{
    auto context = config::generated_context(config::WindowIcon::None);
    // The title alone is as long as the limit, so the JSON around it takes the answer over.
    context.config.windows.front().title = std::string(MAX_ANSWER_BYTES, 't');
    with_app(
        [](const App& app, HeadlessRecorder& recorder) {
            open_page(app, SPLASH);
            // The callback survives although the value is replaced by an error, so the page can
            // still settle the call.
            EXPECT_EQ(invoke(recorder, "plugin:window|title", json::object(), 9),
                (json { { "callback", 9 }, { "ok", false }, { "error", answer_too_large_text() } }));
            EXPECT_EQ(invoke(recorder, "plugin:window|is_visible", json::object(), 10)["value"], true);
        },
        std::move(context));
}

struct CallbackCase {
    std::string_view call;
    std::optional<std::uint64_t> callback;
};

TEST(Commands, TheLeadingCallbackIsReadFromTheFirstCharactersAlone)
{
    // Accepted is the exact opening {"callback": without spaces, then digits closed by a comma or
    // a brace. 0 passes but 01 does not; 16 digits pass but 17 do not. Nothing has to follow the
    // comma, so the text need not be complete JSON.
    const std::vector<CallbackCase> cases {
        { R"({"callback":7,"key":"plugin:app|name"})", 7 },
        { R"({"callback":0,"key":"x"})", 0 },
        { R"({"callback":12})", 12 },
        { R"({"callback":9007199254740991,)", 9007199254740991 },
        { R"({"callback":9999999999999999,)", 9999999999999999 },
        { R"({"callback":12345678901234567,)", std::nullopt },
        { R"({"callback":01,)", std::nullopt },
        { R"({"callback":-1,)", std::nullopt },
        { R"({"callback":1.5,)", std::nullopt },
        { R"({"callback":"1",)", std::nullopt },
        { R"({"callback": 1,)", std::nullopt },
        { R"({ "callback":1,)", std::nullopt },
        { R"({"callback":1)", std::nullopt },
        { R"({"callback":)", std::nullopt },
        { R"({"key":"x","callback":1})", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(leading_callback(c.call), c.callback) << c.call;
}

} // namespace
} // namespace ferlix::fw
