// The page channel end to end: the real splash page on the application's
// protocol and pages of a loopback web server, in a real WebKitGTK window,
// call commands through the hook and see the answers the grant allows.

#include "gtk_test_support.h"

#include "config/context.h"
#include "framework/app.h"
#include "framework/gtk/gtk_backend.h"
#include "framework/gtk/gtk_window.h"
#include "framework/window.h"
#include "platform/process.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

namespace ferlix::test {
namespace {

using fw::App;
using nlohmann::json;

// Tests compare this string with the URI that WebKit reports, character for character, so it must
// be in the form the web view gives back.
constexpr const char* SPLASH = "ferlix://localhost/index.html";

// The page server of tests/fixtures, on the loopback addresses asked for.
class PageServer {
public:
    // Returns once the server has printed READY, so the ports are known by the time a test builds
    // its URLs. If the process cannot start, the test is marked failed and m_ports stays empty,
    // which makes url() give none and port() give 0. ADD_FAILURE and EXPECT_* are used because
    // GoogleTest's ASSERT_* cannot be used in a constructor.
    PageServer(const std::vector<std::string>& args)
    {
        platform::Command command("node");
        command.arg(std::filesystem::path(FERLIX_SOURCE_DIR) / "tests/fixtures/page-server.mjs");
        for (const auto& arg : args)
            command.arg(arg);
        command.set_stdin(platform::Stdio::null());
        command.set_stdout(platform::Stdio::piped());
        auto child = command.spawn();
        if (!child) {
            ADD_FAILURE() << "cannot start the page server: " << child.error().message();
            return;
        }
        // The pipe is taken out before the child moves into the member, where the destructor finds
        // it to stop it.
        auto out = child->take_stdout();
        m_child.emplace(std::move(*child));
        std::string text;
        char c = 0;
        // One byte per read, so the loop stops right at the READY line instead of waiting for more
        // output. A failed read or the end of the output, as when the server exits early, also
        // ends it, and the check at the end then fails with the text so far.
        while (out && text.find("READY\n") == std::string::npos) {
            auto read = out->read({ &c, 1 });
            if (!read || *read == 0)
                break;
            text += c;
        }
        std::istringstream lines(text);
        for (std::string word, scheme, host; lines >> word;) {
            if (word == "LISTEN" && lines >> scheme >> host) {
                int port = 0;
                lines >> port;
                m_ports[scheme + " " + host] = port;
            } else if (word == "FAILED") {
                std::string rest;
                std::getline(lines, rest);
                m_failures += rest + "\n";
            }
        }
        EXPECT_NE(text.find("READY"), std::string::npos) << "the page server did not start: " << text;
    }

    // The wait after the kill reaps the process, so no zombie stays behind. Both results are
    // dropped because the server may have exited already.
    ~PageServer()
    {
        if (m_child) {
            (void)m_child->kill();
            (void)m_child->wait();
        }
    }

    // The URL of `path` on the listener for `scheme` and `host`; none when it
    // could not listen.
    std::optional<std::string> url(const std::string& scheme, const std::string& host, const std::string& path) const
    {
        const auto it = m_ports.find(scheme + " " + host);
        if (it == m_ports.end())
            return std::nullopt;
        const bool v6 = host.find(':') != std::string::npos;
        return scheme + "://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(it->second) + path;
    }
    int port(const std::string& scheme, const std::string& host) const
    {
        // The lookup key has to be built just as the constructor builds it, scheme, one space,
        // host. The result 0 means there is no such listener.
        const auto it = m_ports.find(scheme + " " + host);
        return it == m_ports.end() ? 0 : it->second;
    }
    const std::string& failures() const { return m_failures; }

private:
    // Empty when the spawn failed, and then the destructor has nothing to stop.
    std::optional<platform::Child> m_child;
    std::map<std::string, int> m_ports;
    std::string m_failures;
};

// Null when the window or its backend is gone, so callers check it. The cast holds because run_app
// installs the GTK backend. Call it on the main thread only, as WebKitGTK objects may not be
// touched from another; the callers wrap it in on_main.
WebKitWebView* main_view(const App& app)
{
    auto window = app.get_window("main");
    auto* backend = window ? window->backend() : nullptr;
    return backend ? static_cast<fw::gtk::GtkWebViewWindow*>(backend)->web_view() : nullptr;
}

std::string url_of(const App& app)
{
    // Test bodies run on a worker thread, so the question is put to the main thread. An empty
    // string means it could not be asked there.
    return on_main(app, [&] { return app.get_window("main")->backend()->current_url(); }).value_or("");
}

bool is_visible(const App& app)
{
    // False also stands for a main thread that could not be asked, not just for a hidden window.
    return on_main(app, [&] { return app.get_window("main")->backend()->is_visible(); }).value_or(false);
}

// Polls until the URI matches and loading has ended. Both are needed: the URI already changes
// while the new page is still loading, and a view that is not loading may still show the previous
// page. The match is exact, query included.
bool page_loaded(const App& app, const std::string& url)
{
    return wait_for([&] {
        return on_main(app, [&] {
            auto* view = main_view(app);
            const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
            return uri && url == uri && !webkit_web_view_is_loading(view);
        }).value_or(false);
    });
}

// Runs `body` (the body of an async function, in the page's own world) and
// returns what it returns, as JSON. `call(key, args)` in it goes through the
// hook and gives { ok, value } or { ok: false, error }.
std::optional<json> in_page(const App& app, const std::string& body)
{
    // Passes the result from the callback on the main thread to the waiting worker; the mutex
    // guards the fields. Once `finished` is set, either `text` holds the JSON or `error` says why
    // there is none.
    struct Outcome {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<std::string> text;
        std::string error;
        bool finished { false };
    };
    // Shared ownership, because a callback that arrives after the wait below has timed out still
    // writes here.
    auto outcome = std::make_shared<Outcome>();
    // A rejected call becomes an ordinary value, so one refusal does not end the script and a test
    // can collect many answers in one run. An undefined result is turned into null, since
    // JSON.stringify(undefined) gives no JSON text.
    const std::string function = R"js(
const call = async (key, args) => {
  try { return { ok: true, value: await window.__ferlixInvoke(key, args) }; }
  catch (e) { return { ok: false, error: e }; }
};
const result = await (async () => {)js"
        + body + R"js(})();
return JSON.stringify(result === undefined ? null : result);)js";
    const bool started = on_main(app, [&] {
        auto* view = main_view(app);
        if (!view)
            return false;
        // The first nullptr after the length stands for no arguments, the next for the default
        // script world, the one the page's own scripts use. A named world would not show what the
        // page itself can reach.
        webkit_web_view_call_async_javascript_function(
            view, function.c_str(), static_cast<gssize>(function.size()), nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                // Takes back the heap-allocated pointer passed as user data and frees it when the
                // callback ends. It is declared before the lock, so the mutex is released before
                // the last reference to the Outcome can go.
                std::unique_ptr<std::shared_ptr<Outcome>> holder(static_cast<std::shared_ptr<Outcome>*>(data));
                auto& out = **holder;
                GError* error = nullptr;
                JSCValue* value
                    = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
                std::lock_guard lock(out.mutex);
                // Both the value and the string made from it belong to the caller and are released
                // here.
                if (value) {
                    char* text = jsc_value_to_string(value);
                    out.text = text ? text : "";
                    g_free(text);
                    g_object_unref(value);
                } else {
                    out.error = error ? error->message : "unknown error";
                }
                if (error)
                    g_error_free(error);
                // Set under the lock, so the waiter cannot miss the change between testing its
                // condition and going to sleep.
                out.finished = true;
                out.done.notify_all();
            },
            new std::shared_ptr<Outcome>(outcome));
        return true;
    }).value_or(false);
    // No failure is recorded here; the caller's own check on the empty result reports it.
    if (!started)
        return std::nullopt;
    // This must block the worker, never the main thread: the main loop has to keep running to
    // deliver the callback that sets `finished`.
    std::unique_lock lock(outcome->mutex);
    if (!outcome->done.wait_for(lock, DESKTOP_TIMEOUT, [&] { return outcome->finished; })) {
        ADD_FAILURE() << "the page script never finished";
        return std::nullopt;
    }
    if (!outcome->text) {
        ADD_FAILURE() << "the page script failed: " << outcome->error;
        return std::nullopt;
    }
    // With exceptions off, bad JSON gives a discarded value that matches no expected answer. An
    // exception leaving the worker thread would end the whole test program.
    return json::parse(*outcome->text, nullptr, false);
}

// The answer to a call that went through. Commands that return nothing are matched with
// allowed(nullptr), as the hook resolves them to null.
json allowed(const json& value)
{
    return { { "ok", true }, { "value", value } };
}

json refused(const std::string& key)
{
    // The text must match the hook's error in full: refused("plugin:app|exit") expects "Command
    // plugin:app|exit not allowed by ACL".
    return { { "ok", false }, { "error", "Command " + key + " not allowed by ACL" } };
}

// Kept apart from refused(), so a test can tell a command this platform lacks from one the page
// was not granted.
json not_available(const std::string& key)
{
    return { { "ok", false }, { "error", key + " is not available on this platform" } };
}

class PageChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The macro skips by returning from the function it stands in, so it has to be used here
        // directly; a skip in SetUp also keeps the test body from running.
        FERLIX_GTK_REQUIRE_DISPLAY();
        use_private_user_dirs();
    }

    // Runs the real configuration's app; `worker` drives it from a thread.
    void run_app(const std::function<void(const App&)>& worker)
    {
        // The main thread is taken up by run(), so the worker gets a thread of its own and reaches
        // the window through on_main. A failed ASSERT_* in the worker only leaves the worker
        // function, so exit(0) still follows and ends run().
        std::thread thread;
        fw::Builder builder;
        builder.backend(fw::make_gtk_backend());
        builder.setup([&](const App& app) -> Result<> {
            // The handle and the worker are captured by copy, since this thread outlives the setup
            // call.
            thread = std::thread([app, worker] {
                worker(app);
                (void)app.exit(0);
            });
            return {};
        });
        auto app = builder.build(config::generated_context());
        ASSERT_TRUE(app) << app.error().message();
        EXPECT_EQ(app->run({}), 0);
        // Joined before returning, because the worker may refer to the test's locals. The thread
        // is not joinable if setup never ran.
        if (thread.joinable())
            thread.join();
    }

    // Navigates the window and waits until the page has loaded.
    static bool open(const App& app, const std::string& url)
    {
        // Give the URL as WebKit will report it, for instance with the "/" after a bare host, or
        // the wait runs into its timeout. The result lets a caller stop early with ASSERT_TRUE.
        EXPECT_TRUE(app.get_window("main")->navigate(url));
        const bool loaded = page_loaded(app, url);
        EXPECT_TRUE(loaded) << "never loaded " << url << "; showing " << url_of(app);
        return loaded;
    }
};

TEST_F(PageChannelTest, TheSplashPageCallsGrantedCommandsAndIsRefusedTheRest)
{
    run_app([](const App& app) {
        ASSERT_TRUE(page_loaded(app, SPLASH)) << url_of(app);

        // The descriptor is read before the script tries to replace the hook with null, and
        // `stillThere` after it, so together they show that the assignment had no effect.
        // `handlerInPageWorld` must be "undefined": the page gets the hook but not the message
        // handler behind it.
        const auto hook = in_page(app, R"js(
  const d = Object.getOwnPropertyDescriptor(window, "__ferlixInvoke");
  const handlers = window.webkit && window.webkit.messageHandlers;
  window.__ferlixInvoke = null;
  return {
    type: typeof d.value, enumerable: d.enumerable, writable: d.writable,
    listed: Object.keys(window).includes("__ferlixInvoke"),
    stillThere: typeof window.__ferlixInvoke,
    handlerInPageWorld: typeof (handlers && handlers.ferlixChannel),
    splash: document.getElementById("status").textContent,
  };)js");
        ASSERT_TRUE(hook);
        EXPECT_EQ(*hook,
            (json { { "type", "function" }, { "enumerable", false }, { "writable", false }, { "listed", false },
                { "stillThere", "function" }, { "handlerInPageWorld", "undefined" },
                { "splash", "正在准备Ferlix…" } }));

        // The calls run one after another, each awaited before the next. The last two are
        // malformed, a number as key and an array as args, and must come back as errors too.
        const auto answers = in_page(app, R"js(
  return {
    name: await call("plugin:app|name"),
    version: await call("plugin:app|version"),
    title: await call("plugin:window|title"),
    visible: await call("plugin:window|is_visible"),
    maximized: await call("plugin:window|is_maximized"),
    scale: await call("plugin:window|scale_factor"),
    windows: await call("plugin:window|get_all_windows"),
    maximize: await call("plugin:window|maximize"),
    exit: await call("plugin:app|exit"),
    autostart: await call("plugin:autostart|enable"),
    updater: await call("plugin:updater|check"),
    unknown: await call("plugin:nosuch|thing"),
    popup: await call("plugin:menu|popup"),
    badKey: await call(42),
    badArgs: await call("plugin:window|hide", [1, 2]),
  };)js");
        ASSERT_TRUE(answers);
        const auto& a = *answers;
        EXPECT_EQ(a["name"], allowed("Ferlix"));
        EXPECT_EQ(a["version"], allowed("0.3.0"));
        EXPECT_EQ(a["title"], allowed("Ferlix"));
        EXPECT_EQ(a["visible"], allowed(true));
        EXPECT_EQ(a["maximized"], allowed(false));
        // The factor depends on the display, so only the success is checked.
        EXPECT_EQ(a["scale"]["ok"], true);
        EXPECT_EQ(a["windows"], allowed(json::array({ "main" })));
        EXPECT_EQ(a["maximize"], refused("plugin:window|maximize"));
        EXPECT_EQ(a["exit"], refused("plugin:app|exit"));
        EXPECT_EQ(a["autostart"], refused("plugin:autostart|enable"));
        EXPECT_EQ(a["updater"], refused("plugin:updater|check"));
        EXPECT_EQ(a["unknown"], refused("plugin:nosuch|thing"));
        EXPECT_EQ(a["popup"], not_available("plugin:menu|popup"));
        EXPECT_EQ(a["badKey"]["error"], "invalid command call: key is not a string");
        // The next test but one line below relies on this: `hide` is granted to this page, so a
        // window that is still visible shows the array was rejected before the command acted.
        EXPECT_EQ(a["badArgs"]["error"], "invalid args for plugin:window|hide: expected an object");
        EXPECT_TRUE(is_visible(app)) << "a refused or malformed call changed the window";

        // A granted command really acts on the window.
        EXPECT_EQ(in_page(app, R"js(return await call("plugin:window|hide");)js"), allowed(nullptr));
        // Polled, because the window system may apply the change after the call has been answered.
        EXPECT_TRUE(wait_for([&] { return !is_visible(app); }));
        EXPECT_EQ(in_page(app, R"js(return await call("plugin:window|show");)js"), allowed(nullptr));
        EXPECT_TRUE(wait_for([&] { return is_visible(app); }));
        EXPECT_EQ(url_of(app), SPLASH);
    });
}

TEST_F(PageChannelTest, HostPagesOnLoopbackMayCallAndOtherOriginsMayNot)
{
    PageServer server({ "--http", "127.0.0.1", "--http", "127.0.0.2" });
    const auto chat = server.url("http", "127.0.0.1", "/ferlix/chat?token=3f9a0c");
    const auto other = server.url("http", "127.0.0.2", "/");
    ASSERT_TRUE(chat && other) << server.failures();
    // The same listener as `chat`, reached by name. To the web view this is a different origin, so
    // its grant is tested separately.
    const auto localhost = "http://localhost:" + std::to_string(server.port("http", "127.0.0.1")) + "/ferlix/today";

    run_app([&](const App& app) {
        ASSERT_TRUE(page_loaded(app, SPLASH)) << url_of(app);
        ASSERT_TRUE(open(app, *chat));
        // `hide` comes before `show`, so the window ends up visible for the check below. The
        // commands from `maximize` on must be turned down without side effects; a working `exit`
        // would end the app in the middle of the test.
        const auto answers = in_page(app, R"js(
  return {
    page: document.getElementById("who").textContent,
    hide: await call("plugin:window|hide"),
    show: await call("plugin:window|show"),
    focus: await call("plugin:window|set_focus"),
    listen: await call("plugin:event|listen", { event: "x", handler: 1 }),
    maximize: await call("plugin:window|maximize"),
    setTitle: await call("plugin:window|set_title", { value: "x" }),
    dragging: await call("plugin:window|start_dragging"),
    create: await call("plugin:webview|create_webview_window"),
    exit: await call("plugin:app|exit"),
  };)js");
        ASSERT_TRUE(answers);
        const auto& a = *answers;
        EXPECT_EQ(a["page"], "host page");
        EXPECT_EQ(a["hide"], allowed(nullptr));
        EXPECT_EQ(a["show"], allowed(nullptr));
        EXPECT_EQ(a["focus"], allowed(nullptr));
        // Not a refusal: a missing grant would give the ACL text instead.
        EXPECT_EQ(a["listen"], not_available("plugin:event|listen"));
        EXPECT_EQ(a["maximize"], refused("plugin:window|maximize"));
        EXPECT_EQ(a["setTitle"], refused("plugin:window|set_title"));
        EXPECT_EQ(a["dragging"], refused("plugin:window|start_dragging"));
        EXPECT_EQ(a["create"], refused("plugin:webview|create_webview_window"));
        EXPECT_EQ(a["exit"], refused("plugin:app|exit"));
        EXPECT_TRUE(wait_for([&] { return is_visible(app); }));

        // Frames inside the page, of its own origin or another, get no hook
        // and cannot see the handler.
        const auto frame_script = [](const std::string& src) {
            // The listener is in place before the frame is added, so its message cannot be missed.
            // The frame's page posts JSON text, which is parsed and returned as the script's
            // result.
            return R"js(
  const seen = new Promise((resolve) => addEventListener("message", (e) => resolve(JSON.parse(e.data)), { once: true }));
  const frame = document.createElement("iframe");
  frame.src = ")js"
                + src + R"js(";
  document.body.append(frame);
  return await seen;)js";
        };
        const json no_hook { { "hook", "undefined" }, { "handler", "undefined" } };
        // First a frame of the page's own origin, then one of the other. Both listeners were
        // checked at the start, so value() has a URL to give.
        EXPECT_EQ(in_page(app, frame_script(server.url("http", "127.0.0.1", "/frame").value())), no_hook);
        EXPECT_EQ(in_page(app, frame_script(server.url("http", "127.0.0.2", "/frame").value())), no_hook);

        ASSERT_TRUE(open(app, localhost));
        EXPECT_EQ(in_page(app, R"js(return await call("plugin:window|title");)js"), allowed("Ferlix"));

        // A link to another origin: that page may call nothing, whatever it
        // claims about itself.
        EXPECT_TRUE(in_page(app,
            R"js(
  const link = document.createElement("a");
  link.href = ")js"
                + *other + R"js(";
  document.body.append(link);
  setTimeout(() => link.click(), 0);
  return true;)js"));
        // The link is clicked from a zero timer so that the script can return its answer before
        // its page goes away. The navigation itself is awaited here.
        ASSERT_TRUE(page_loaded(app, *other)) << url_of(app);
        // Besides using the hook, this page sends the channel's call event itself, with a granted
        // page's URL and origin written into it. Callback 9001 picks out the answer to that event,
        // and the listener is added before the event is sent. The refusal shows that the claimed
        // URL and origin earn no grant.
        const auto outside = in_page(app, R"js(
  const forged = new Promise((resolve) => addEventListener("ferlix:answer", (e) => {
    const answer = JSON.parse(e.detail);
    if (answer.callback === 9001) resolve(answer);
  }));
  dispatchEvent(new CustomEvent("ferlix:call", { detail: JSON.stringify({
    key: "plugin:window|hide", args: {}, callback: 9001,
    url: "ferlix://localhost/index.html", origin: "http://127.0.0.1:41739" }) }));
  return {
    hide: await call("plugin:window|hide"),
    title: await call("plugin:window|title"),
    forged: await forged,
  };)js");
        ASSERT_TRUE(outside);
        EXPECT_EQ((*outside)["hide"], refused("plugin:window|hide"));
        EXPECT_EQ((*outside)["title"], refused("plugin:window|title"));
        EXPECT_EQ((*outside)["forged"]["error"], "Command plugin:window|hide not allowed by ACL");
        EXPECT_TRUE(is_visible(app));
    });
}

TEST_F(PageChannelTest, HttpsAndIpv6LoopbackPagesMayCallNothing)
{
    // Declared before the server, so it is destroyed after it and the certificate files last as
    // long as the process using them.
    TempDir dir;
    const auto cert = dir.path() / "cert.pem";
    const auto key = dir.path() / "key.pem";
    // The address stands in subjectAltName as an IP entry, and -nodes leaves the key without a
    // passphrase, so the server can read it unattended. The single quotes keep paths with spaces
    // whole for the shell.
    const auto made = std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                                   " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '"
        + key.string() + "' -out '" + cert.string() + "' >/dev/null 2>&1")
                                      .c_str());
    ASSERT_EQ(made, 0) << "openssl could not make a test certificate";
    PageServer server({ "--https", "127.0.0.1", "--http", "::1", "--cert", cert.string(), "--key", key.string() });
    const auto secure = server.url("https", "127.0.0.1", "/ferlix/chat?token=3f9a0c");
    // Only the https listener is required. A machine without IPv6 leaves `v6` empty and the test
    // goes on.
    ASSERT_TRUE(secure) << server.failures();
    const auto v6 = server.url("http", "::1", "/ferlix/chat");

    run_app([&](const App& app) {
        ASSERT_TRUE(page_loaded(app, SPLASH)) << url_of(app);
        // Only this web context trusts the certificate, and only for 127.0.0.1.
        ASSERT_TRUE(on_main(app, [&] {
            GError* error = nullptr;
            // Done before the first https page is opened: the certificate is self-signed, so the
            // load would fail without this exception.
            GTlsCertificate* certificate = g_tls_certificate_new_from_file(cert.c_str(), &error);
            if (!certificate) {
                g_error_free(error);
                return false;
            }
            webkit_web_context_allow_tls_certificate_for_host(
                webkit_web_view_get_context(main_view(app)), certificate, "127.0.0.1");
            // Drops only this function's reference; the web context holds what it needs.
            g_object_unref(certificate);
            return true;
        }).value_or(false));

        std::vector<std::string> pages { *secure };
        if (v6)
            pages.push_back(*v6);
        for (const auto& page : pages) {
            SCOPED_TRACE(page);
            ASSERT_TRUE(open(app, page));
            // The guard on `who` gives null if another page, such as an error page, is showing, so
            // the comparison fails rather than the script.
            const auto answers = in_page(app, R"js(
  return {
    page: document.getElementById("who") && document.getElementById("who").textContent,
    hide: await call("plugin:window|hide"),
    name: await call("plugin:app|name"),
  };)js");
            ASSERT_TRUE(answers);
            EXPECT_EQ((*answers)["page"], "host page");
            EXPECT_EQ((*answers)["hide"], refused("plugin:window|hide"));
            // The splash page may call this same command, so the refusal comes from where the page
            // was loaded.
            EXPECT_EQ((*answers)["name"], refused("plugin:app|name"));
            EXPECT_TRUE(is_visible(app));
        }
    });
    // Skipped only after the app has run, so the https checks take place either way and the result
    // still says that IPv6 was left out.
    if (!v6)
        GTEST_SKIP() << "no IPv6 loopback here, only https was shown: " << server.failures();
}

} // namespace
} // namespace ferlix::test
