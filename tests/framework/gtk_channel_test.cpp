// The page channel end to end: the real splash page on the application's
// protocol and pages of a loopback web server, in a real WebKitGTK window,
// call commands through the hook and see the answers the grant allows.

#include "gtk_test_support.h"

#include "config/context.h"
#include "framework/app.h"
#include "framework/commands.h"
#include "framework/gtk/gtk_backend.h"
#include "framework/gtk/gtk_window.h"
#include "framework/window.h"
#include "platform/process.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

namespace ferlix::test {
namespace {

using fw::App;
using nlohmann::json;

constexpr const char* SPLASH = "ferlix://localhost/index.html";

// The page server of tests/fixtures, on the loopback addresses asked for.
class PageServer {
public:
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
        auto out = child->take_stdout();
        m_child.emplace(std::move(*child));
        std::string text;
        char c = 0;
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
        const auto it = m_ports.find(scheme + " " + host);
        return it == m_ports.end() ? 0 : it->second;
    }
    const std::string& failures() const { return m_failures; }

private:
    std::optional<platform::Child> m_child;
    std::map<std::string, int> m_ports;
    std::string m_failures;
};

WebKitWebView* main_view(const App& app)
{
    auto window = app.get_window("main");
    auto* backend = window ? window->backend() : nullptr;
    return backend ? static_cast<fw::gtk::GtkWebViewWindow*>(backend)->web_view() : nullptr;
}

std::string url_of(const App& app)
{
    return on_main(app, [&] { return app.get_window("main")->backend()->current_url(); }).value_or("");
}

bool is_visible(const App& app)
{
    return on_main(app, [&] { return app.get_window("main")->backend()->is_visible(); }).value_or(false);
}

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
    struct Outcome {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<std::string> text;
        std::string error;
        bool finished { false };
    };
    auto outcome = std::make_shared<Outcome>();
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
        webkit_web_view_call_async_javascript_function(
            view, function.c_str(), static_cast<gssize>(function.size()), nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<Outcome>> holder(static_cast<std::shared_ptr<Outcome>*>(data));
                auto& out = **holder;
                GError* error = nullptr;
                JSCValue* value
                    = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
                std::lock_guard lock(out.mutex);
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
                out.finished = true;
                out.done.notify_all();
            },
            new std::shared_ptr<Outcome>(outcome));
        return true;
    }).value_or(false);
    if (!started)
        return std::nullopt;
    std::unique_lock lock(outcome->mutex);
    if (!outcome->done.wait_for(lock, DESKTOP_TIMEOUT, [&] { return outcome->finished; })) {
        ADD_FAILURE() << "the page script never finished";
        return std::nullopt;
    }
    if (!outcome->text) {
        ADD_FAILURE() << "the page script failed: " << outcome->error;
        return std::nullopt;
    }
    return json::parse(*outcome->text, nullptr, false);
}

json allowed(const json& value)
{
    return { { "ok", true }, { "value", value } };
}

json refused(const std::string& key)
{
    return { { "ok", false }, { "error", "Command " + key + " not allowed by ACL" } };
}

json not_available(const std::string& key)
{
    return { { "ok", false }, { "error", key + " is not available on this platform" } };
}

class PageChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FERLIX_GTK_REQUIRE_DISPLAY();
        use_private_user_dirs();
    }

    // Runs the real configuration's app; `worker` drives it from a thread.
    void run_app(const std::function<void(const App&)>& worker)
    {
        std::thread thread;
        fw::Builder builder;
        builder.backend(fw::make_gtk_backend());
        builder.setup([&](const App& app) -> Result<> {
            thread = std::thread([app, worker] {
                worker(app);
                (void)app.exit(0);
            });
            return {};
        });
        auto app = builder.build(config::generated_context());
        ASSERT_TRUE(app) << app.error().message();
        EXPECT_EQ(app->run({}), 0);
        if (thread.joinable())
            thread.join();
    }

    // Navigates the window and waits until the page has loaded.
    static bool open(const App& app, const std::string& url)
    {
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
        EXPECT_EQ(a["scale"]["ok"], true);
        EXPECT_EQ(a["windows"], allowed(json::array({ "main" })));
        EXPECT_EQ(a["maximize"], refused("plugin:window|maximize"));
        EXPECT_EQ(a["exit"], refused("plugin:app|exit"));
        EXPECT_EQ(a["autostart"], refused("plugin:autostart|enable"));
        EXPECT_EQ(a["updater"], refused("plugin:updater|check"));
        EXPECT_EQ(a["unknown"], refused("plugin:nosuch|thing"));
        EXPECT_EQ(a["popup"], not_available("plugin:menu|popup"));
        EXPECT_EQ(a["badKey"]["error"], "invalid command call: key is not a string");
        EXPECT_EQ(a["badArgs"]["error"], "invalid args for plugin:window|hide: expected an object");
        EXPECT_TRUE(is_visible(app)) << "a refused or malformed call changed the window";

        // A granted command really acts on the window.
        EXPECT_EQ(in_page(app, R"js(return await call("plugin:window|hide");)js"), allowed(nullptr));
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
    const auto localhost = "http://localhost:" + std::to_string(server.port("http", "127.0.0.1")) + "/ferlix/today";

    run_app([&](const App& app) {
        ASSERT_TRUE(page_loaded(app, SPLASH)) << url_of(app);
        ASSERT_TRUE(open(app, *chat));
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
            return R"js(
  const seen = new Promise((resolve) => addEventListener("message", (e) => resolve(JSON.parse(e.data)), { once: true }));
  const frame = document.createElement("iframe");
  frame.src = ")js"
                + src + R"js(";
  document.body.append(frame);
  return await seen;)js";
        };
        const json no_hook { { "hook", "undefined" }, { "handler", "undefined" } };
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
        ASSERT_TRUE(page_loaded(app, *other)) << url_of(app);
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
    TempDir dir;
    const auto cert = dir.path() / "cert.pem";
    const auto key = dir.path() / "key.pem";
    const auto made = std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                                   " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '"
        + key.string() + "' -out '" + cert.string() + "' >/dev/null 2>&1")
                                      .c_str());
    ASSERT_EQ(made, 0) << "openssl could not make a test certificate";
    PageServer server({ "--https", "127.0.0.1", "--http", "::1", "--cert", cert.string(), "--key", key.string() });
    const auto secure = server.url("https", "127.0.0.1", "/ferlix/chat?token=3f9a0c");
    ASSERT_TRUE(secure) << server.failures();
    const auto v6 = server.url("http", "::1", "/ferlix/chat");

    run_app([&](const App& app) {
        ASSERT_TRUE(page_loaded(app, SPLASH)) << url_of(app);
        // Only this web context trusts the certificate, and only for 127.0.0.1.
        ASSERT_TRUE(on_main(app, [&] {
            GError* error = nullptr;
            GTlsCertificate* certificate = g_tls_certificate_new_from_file(cert.c_str(), &error);
            if (!certificate) {
                g_error_free(error);
                return false;
            }
            webkit_web_context_allow_tls_certificate_for_host(
                webkit_web_view_get_context(main_view(app)), certificate, "127.0.0.1");
            g_object_unref(certificate);
            return true;
        }).value_or(false));

        std::vector<std::string> pages { *secure };
        if (v6)
            pages.push_back(*v6);
        for (const auto& page : pages) {
            SCOPED_TRACE(page);
            ASSERT_TRUE(open(app, page));
            const auto answers = in_page(app, R"js(
  return {
    page: document.getElementById("who") && document.getElementById("who").textContent,
    hide: await call("plugin:window|hide"),
    name: await call("plugin:app|name"),
  };)js");
            ASSERT_TRUE(answers);
            EXPECT_EQ((*answers)["page"], "host page");
            EXPECT_EQ((*answers)["hide"], refused("plugin:window|hide"));
            EXPECT_EQ((*answers)["name"], refused("plugin:app|name"));
            EXPECT_TRUE(is_visible(app));
        }
    });
    if (!v6)
        GTEST_SKIP() << "no IPv6 loopback here, only https was shown: " << server.failures();
}

// The page's script, with the channel's bounds as the native side has them.
std::string with_bounds(std::string script)
{
    const std::pair<std::string_view, std::string> values[] {
        { "MAX_CALL", std::to_string(fw::MAX_CALL_BYTES) },
        { "MAX_CALLS", std::to_string(fw::MAX_CALLS_IN_FLIGHT) },
        { "MAX_BYTES", std::to_string(fw::MAX_BYTES_IN_FLIGHT) },
    };
    std::string prelude;
    for (const auto& [name, value] : values)
        prelude += "const " + std::string(name) + " = " + value + ";\n";
    return prelude + script;
}

TEST_F(PageChannelTest, CallsBeyondTheBoundsAreRefusedToTheirPromises)
{
    run_app([](const App& app) {
        ASSERT_TRUE(page_loaded(app, SPLASH)) << url_of(app);
        const auto answers = in_page(app, with_bounds(R"js(
  const pad = (length) => ({ pad: "x".repeat(length) });
  // Args that make the call `length` long with a one-digit callback, and
  // longer by a character for each further digit.
  const sized = (length) => pad(length - JSON.stringify({ callback: 1, key: "plugin:app|name", args: pad(0) }).length);
  const underLimit = await call("plugin:app|name", sized(MAX_CALL - 16));
  const overLimit = await call("plugin:app|name", sized(MAX_CALL + 1));

  // All at once: the answers come back only after this task.
  const burst = await Promise.all(Array.from({ length: MAX_CALLS + 10 }, () => call("plugin:app|name")));

  // Past the hook, straight to the channel's script.
  const forged = new Map();
  addEventListener("ferlix:answer", (e) => {
    const answer = JSON.parse(e.detail);
    if (answer.callback >= 5000) forged.set(answer.callback, answer);
  });
  const send = (callback, tail) =>
    dispatchEvent(new CustomEvent("ferlix:call", { detail: `{"callback":${callback},"key":"plugin:app|name","args":${tail}` }));
  const settled = (count) => new Promise((resolve) => {
    const check = () => (forged.size === count ? resolve() : setTimeout(check, 10));
    check();
  });
  send(5000, `{"pad":"${"x".repeat(MAX_CALL)}"}}`);
  for (let i = 0; i < MAX_CALLS + 5; i++) send(6000 + i, "{}}");
  await settled(1 + MAX_CALLS + 5);
  const quarter = "x".repeat(Math.floor(MAX_BYTES / 4) - 100);
  for (let i = 0; i < 5; i++) send(5001 + i, `{"pad":"${quarter}"}}`);
  await settled(1 + MAX_CALLS + 5 + 5);
  const errors = (from, to) => {
    const out = [];
    for (let i = from; i < to; i++) out.push(forged.get(i).ok ? "ok" : forged.get(i).error);
    return out;
  };
  return {
    underLimit, overLimit,
    burstOk: burst.filter((a) => a.ok && a.value === "Ferlix").length,
    burstRefused: [...new Set(burst.filter((a) => !a.ok).map((a) => a.error))],
    burstRefusedCount: burst.filter((a) => !a.ok).length,
    forgedOversized: errors(5000, 5001),
    forgedQuarters: errors(5001, 5006),
    forgedSmall: errors(6000, 6000 + MAX_CALLS + 5),
    after: await call("plugin:app|name"),
  };)js"));
        ASSERT_TRUE(answers);
        const auto& a = *answers;
        const json too_large = fw::call_too_large_text();
        const json too_many = fw::too_many_calls_text();
        EXPECT_EQ(a["underLimit"], allowed("Ferlix"));
        EXPECT_EQ(a["overLimit"], (json { { "ok", false }, { "error", too_large } }));
        EXPECT_EQ(a["burstOk"], fw::MAX_CALLS_IN_FLIGHT);
        EXPECT_EQ(a["burstRefusedCount"], 10);
        EXPECT_EQ(a["burstRefused"], json::array({ too_many }));
        EXPECT_EQ(a["forgedOversized"], json::array({ too_large }));
        // Four quarters of the bytes in flight fit; the fifth waits for none.
        EXPECT_EQ(a["forgedQuarters"], json::array({ "ok", "ok", "ok", "ok", too_many }));
        json small = json::array();
        for (std::size_t i = 0; i < fw::MAX_CALLS_IN_FLIGHT + 5; ++i)
            small.push_back(i < fw::MAX_CALLS_IN_FLIGHT ? json("ok") : too_many);
        EXPECT_EQ(a["forgedSmall"], small);
        EXPECT_EQ(a["after"], allowed("Ferlix"));
        EXPECT_TRUE(is_visible(app));
    });
}

long resident_mib()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6)) / 1024;
    return -1;
}

TEST_F(PageChannelTest, AFloodingPageLeavesTheShellsMemoryFlatAndItsMainThreadFree)
{
    PageServer server({ "--http", "127.0.0.2" });
    const auto other = server.url("http", "127.0.0.2", "/");
    ASSERT_TRUE(other) << server.failures();
    run_app([&](const App& app) {
        ASSERT_TRUE(page_loaded(app, SPLASH)) << url_of(app);
        ASSERT_TRUE(open(app, *other));
        const long before = resident_mib();
        std::atomic<long> peak { before };
        std::atomic<bool> sampling { true };
        std::thread sampler([&] {
            while (sampling) {
                peak = std::max(peak.load(), resident_mib());
                std::this_thread::sleep_for(5ms);
            }
        });
        // A page that is granted nothing, sending past the hook without
        // waiting for answers: calls over the size limit and calls well
        // under it, far faster than the main thread could take them.
        constexpr int ROUNDS = 60;
        ASSERT_TRUE(in_page(app, with_bounds("const ROUNDS = " + std::to_string(ROUNDS) + ";" + R"js(
  window.flood = { sent: 0, answered: 0, errors: {} };
  addEventListener("ferlix:answer", (e) => {
    const answer = JSON.parse(e.detail);
    flood.answered += 1;
    flood.errors[answer.error] = (flood.errors[answer.error] || 0) + 1;
  });
  const over = "x".repeat(MAX_CALL + 1000);
  const under = "x".repeat(Math.floor(MAX_CALL / 4));
  const send = (pad) => {
    flood.sent += 1;
    dispatchEvent(new CustomEvent("ferlix:call", {
      detail: `{"callback":${flood.sent},"key":"plugin:window|hide","args":{"pad":"${pad}"}}` }));
  };
  let round = 0;
  const timer = setInterval(() => {
    send(over);
    send(under);
    if (++round === ROUNDS) clearInterval(timer);
  }, 2);
  return true;)js")));
        // A task posted while the page floods runs.
        std::atomic<bool> ran { false };
        ASSERT_TRUE(app.post([&] { ran = true; }));
        EXPECT_TRUE(wait_for([&] { return ran.load(); }));

        const auto flood = in_page(app, R"js(
  await new Promise((resolve) => {
    const check = () => (flood.sent > 0 && flood.answered === flood.sent ? resolve() : setTimeout(check, 10));
    check();
  });
  return flood;)js");
        sampling = false;
        sampler.join();
        ASSERT_TRUE(flood);
        EXPECT_EQ((*flood)["sent"], 2 * ROUNDS);
        const auto& errors = (*flood)["errors"];
        EXPECT_EQ(errors.value(fw::call_too_large_text(), 0), ROUNDS) << errors.dump();
        EXPECT_EQ(errors.value(fw::too_many_calls_text(), 0) + errors.value(fw::refusal_text("plugin:window|hide"), 0),
            ROUNDS)
            << errors.dump();
        EXPECT_GT(errors.value(fw::refusal_text("plugin:window|hide"), 0), 0) << errors.dump();
        // The page sent 300 MB; a shell that took it in grows by gigabytes.
        // What stays is the sanitizers' quarantine and WebKit's own caches.
        std::printf("PEAK %ld BEFORE %ld\n", peak.load(), before);
        EXPECT_LT(peak - before, 400) << "resident memory grew from " << before << " MiB to " << peak << " MiB";
        EXPECT_TRUE(is_visible(app));
    });
}

} // namespace
} // namespace ferlix::test
