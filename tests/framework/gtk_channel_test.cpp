// The page channel end to end: the real splash page on the application's
// protocol and pages of a loopback web server, in a real WebKitGTK window,
// call commands through the hook and see the answers the grant allows.

#include "page_test_support.h"

#include "framework/commands.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace ferlix::test {
namespace {

using fw::App;
using nlohmann::json;

// Checks the page channel from inside real pages: a test waits until a page has loaded, runs a
// script in it with in_page, and compares the JSON the script returns with the expected answers.
// Most scripts send commands with call; some go past the hook, dispatch ferlix:call events
// themselves and pick their answers out of ferlix:answer by callback number. The last two tests
// push the channel past its bounds, to see which calls are refused and whether memory and the main
// thread hold up.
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

class PageChannelTest : public RealAppTest { };

TEST_F(PageChannelTest, TheSplashPageCallsGrantedCommandsAndIsRefusedTheRest)
{
    run_app([](const App& app) {
        ASSERT_TRUE(page_loaded(app, SPLASH)) << url_of(app);

        // The property is not writable, so setting it to null must leave it a function, which
        // stillThere reads after the attempt. The channel's message handler must not be visible to
        // the page's own scripts.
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

        // The calls are awaited one after the other and come back in a single object. The
        // malformed hide is the last of them, so the visibility check further down covers the
        // whole series.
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
        // The factor depends on the display, so only the success is compared.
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
    // One server on two loopback addresses. The second is on the same machine too, yet its pages
    // are granted nothing: being loopback alone is not enough.
    PageServer server({ "--http", "127.0.0.1", "--http", "127.0.0.2" });
    const auto chat = server.url("http", "127.0.0.1", "/ferlix/chat?token=3f9a0c");
    const auto other = server.url("http", "127.0.0.2", "/");
    ASSERT_TRUE(chat && other) << server.failures();
    const auto localhost = "http://localhost:" + std::to_string(server.port("http", "127.0.0.1")) + "/ferlix/today";

    run_app([&](const App& app) {
        ASSERT_TRUE(page_loaded(app, SPLASH)) << url_of(app);
        ASSERT_TRUE(open(app, *chat));
        // show comes after hide, so the window can be expected to be visible again below. listen
        // is granted but not carried out on this platform, which gives another error than the
        // refused keys after it.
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
        // This text is in the served page, so the answers come from that page and not from an
        // error page.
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
            // The listener is added before the frame is appended, so the frame's message cannot be
            // missed. The message tells what the frame sees of the hook and the handler.
            return R"js(
  const seen = new Promise((resolve) => addEventListener("message", (e) => resolve(JSON.parse(e.data)), { once: true }));
  const frame = document.createElement("iframe");
  frame.src = ")js"
                + src + R"js(";
  document.body.append(frame);
  return await seen;)js";
        };
        const json no_hook { { "hook", "undefined" }, { "handler", "undefined" } };
        // First a frame of the page's own origin: sharing the origin of a page with grants does
        // not give a frame the hook.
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
        // The click runs from a timer, after the script has returned its true; a click within the
        // script could tear down the page before the answer got out. The new page is therefore
        // waited for here.
        ASSERT_TRUE(page_loaded(app, *other)) << url_of(app);
        // The forged call goes past the hook as an event and claims the splash URL and a Host
        // origin. Its listener is added first and waits for callback 9001, so an answer to another
        // call is not taken for this one.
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
        // Only the error is compared, as this answer was taken from the event and still carries
        // its callback.
        EXPECT_EQ((*outside)["forged"]["error"], "Command plugin:window|hide not allowed by ACL");
        EXPECT_TRUE(is_visible(app));
    });
}

TEST_F(PageChannelTest, HttpsAndIpv6LoopbackPagesMayCallNothing)
{
    TempDir dir;
    const auto cert = dir.path() / "cert.pem";
    const auto key = dir.path() / "key.pem";
    // Makes a self-signed certificate for the address 127.0.0.1. The option -nodes leaves the key
    // without a passphrase, so nothing prompts for one, and with the output discarded the exit
    // status is what tells of a failure.
    const auto made = std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                                   " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '"
        + key.string() + "' -out '" + cert.string() + "' >/dev/null 2>&1")
                                      .c_str());
    ASSERT_EQ(made, 0) << "openssl could not make a test certificate";
    PageServer server({ "--https", "127.0.0.1", "--http", "::1", "--cert", cert.string(), "--key", key.string() });
    const auto secure = server.url("https", "127.0.0.1", "/ferlix/chat?token=3f9a0c");
    ASSERT_TRUE(secure) << server.failures();
    // Not asserted, as a machine may have no IPv6 loopback; the https part runs either way.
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
            // Without this exception WebKit would reject the self-signed certificate and the page
            // would not load, so its calls could not be tried.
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
            // A page without the element gives null instead of an exception, so a wrong page shows
            // up in the comparison below.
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
    // Skipping at the end keeps what the https round has checked: a failure there still counts as
    // a failure.
    if (!v6)
        GTEST_SKIP() << "no IPv6 loopback here, only https was shown: " << server.failures();
}

// The page's script, with the channel's bounds as the native side has them.
std::string with_bounds(std::string script)
{
    // The names the scripts use, with values taken from the native constants, so a changed bound
    // reaches the page and the expectations together.
    const std::pair<std::string_view, std::string> values[] {
        { "MAX_CALL", std::to_string(fw::MAX_CALL_BYTES) },
        { "MAX_CALLS", std::to_string(fw::MAX_CALLS_IN_FLIGHT) },
        { "MAX_BYTES", std::to_string(fw::MAX_BYTES_IN_FLIGHT) },
    };
    // One line for each bound: a MAX_CALLS_IN_FLIGHT of 8 would give const MAX_CALLS = 8; ahead of
    // the script that uses it.
    std::string prelude;
    for (const auto& [name, value] : values)
        prelude += "const " + std::string(name) + " = " + value + ";\n";
    return prelude + script;
}

TEST_F(PageChannelTest, CallsBeyondTheBoundsAreRefusedToTheirPromises)
{
    run_app([](const App& app) {
        ASSERT_TRUE(page_loaded(app, SPLASH)) << url_of(app);
        // sized subtracts the length of a call with an empty pad, so a one-digit callback gives
        // exactly the length asked for; the 16 left free below the limit cover callbacks of up to
        // 17 digits. The quarters go out only after the small calls have settled, so those no
        // longer count. A forged quarter has 59 characters around its pad, which leaves it 41
        // short of a quarter of MAX_BYTES: four fit with at least 164 to spare, and a fifth goes
        // over.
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
        // The burst is sent within one script task, so no place is freed in between: MAX_CALLS
        // calls get through and the 10 extra ones are refused.
        EXPECT_EQ(a["burstOk"], fw::MAX_CALLS_IN_FLIGHT);
        EXPECT_EQ(a["burstRefusedCount"], 10);
        EXPECT_EQ(a["burstRefused"], json::array({ too_many }));
        EXPECT_EQ(a["forgedOversized"], json::array({ too_large }));
        // Four quarters of the bytes in flight fit; the fifth waits for none.
        EXPECT_EQ(a["forgedQuarters"], json::array({ "ok", "ok", "ok", "ok", too_many }));
        // The oversized call went out first in the same task, yet the first MAX_CALLS small ones
        // all run: a call refused for its size takes up no place.
        json small = json::array();
        for (std::size_t i = 0; i < fw::MAX_CALLS_IN_FLIGHT + 5; ++i)
            small.push_back(i < fw::MAX_CALLS_IN_FLIGHT ? json("ok") : too_many);
        EXPECT_EQ(a["forgedSmall"], small);
        EXPECT_EQ(a["after"], allowed("Ferlix"));
        EXPECT_TRUE(is_visible(app));
    });
}

// Resident memory of this process in MiB, read from Linux's procfs, or -1 if the line is not
// found. The six characters of the name are cut off, and stol skips the blanks and stops at the
// unit: 204800 kB becomes 200.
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
        // Measured with the page already loaded, so loading it does not count as growth.
        const long before = resident_mib();
        // Starts at the baseline, so the growth computed at the end cannot be negative, and a
        // failed reading of -1 cannot lower it.
        std::atomic<long> peak { before };
        std::atomic<bool> sampling { true };
        std::thread sampler([&] {
            while (sampling) {
                // Loading and storing peak in two steps is enough, as this thread is its sole
                // writer.
                peak = std::max(peak.load(), resident_mib());
                std::this_thread::sleep_for(5ms);
            }
        });
        // A page that is granted nothing, sending past the hook without
        // waiting for answers: calls over the size limit and calls well
        // under it, far faster than the main thread could take them.
        constexpr int ROUNDS = 100;
        // Each round sends one call over the limit and one of about a sixteenth of it, so 100
        // rounds make 200 calls. The timer lets the script return at once while the flood goes on,
        // and the listener counts the answers by error text.
        ASSERT_TRUE(in_page(app, with_bounds("const ROUNDS = " + std::to_string(ROUNDS) + ";" + R"js(
  window.flood = { sent: 0, answered: 0, errors: {} };
  addEventListener("ferlix:answer", (e) => {
    const answer = JSON.parse(e.detail);
    flood.answered += 1;
    flood.errors[answer.error] = (flood.errors[answer.error] || 0) + 1;
  });
  const over = "x".repeat(2 * MAX_CALL);
  const under = "x".repeat(Math.floor(MAX_CALL / 16));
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
        // Joined before peak is read, so the last sample is in it.
        sampler.join();
        // The page sent 860 MB. A shell that takes it in grows by hundreds of
        // megabytes at least; a bounded one by the sanitizer's quarantine of
        // freed blocks (256 MB at most) and WebKit's own caches.
        EXPECT_LT(peak - before, 400) << "resident memory grew from " << before << " MiB to " << peak << " MiB";
        ASSERT_TRUE(flood);
        EXPECT_EQ((*flood)["sent"], 2 * ROUNDS);
        const auto& errors = (*flood)["errors"];
        EXPECT_EQ(errors.value(fw::call_too_large_text(), 0), ROUNDS) << errors.dump();
        // A call under the limit is refused either because too many are in flight or because the
        // page has no grant. How they divide depends on timing, but together they must make up one
        // call a round.
        EXPECT_EQ(errors.value(fw::too_many_calls_text(), 0) + errors.value(fw::refusal_text("plugin:window|hide"), 0),
            ROUNDS)
            << errors.dump();
        // At least one call got as far as the grant check, so the bounds do not shut the page out
        // altogether.
        EXPECT_GT(errors.value(fw::refusal_text("plugin:window|hide"), 0), 0) << errors.dump();
        EXPECT_TRUE(is_visible(app));
    });
}

} // namespace
} // namespace ferlix::test
