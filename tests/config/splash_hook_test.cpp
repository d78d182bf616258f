// The page's status hook, run by Node against a stand-in document that
// records how the status element is written.

#include "splash_page.h"
#include "support/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ferlix::config::test {
namespace {

// Runs the script named by argv[2] in a fresh context for each page() call and prints one JSON
// object. The innerHTML, innerText and outerHTML setters only log, so a hook that used them would
// show up in the log and leave the text unchanged. Return values go through String() because
// JSON.stringify drops undefined, and an exception becomes a "threw ..." string.
constexpr std::string_view HARNESS = R"js(
const fs = require("fs");
const vm = require("vm");
const source = fs.readFileSync(process.argv[2], "utf8");

function page(withStatus) {
  const log = [];
  const status = {
    text: "正在准备Ferlix…",
    cls: "",
    get textContent() { return this.text; },
    set textContent(v) { log.push("textContent"); this.text = String(v); },
    get className() { return this.cls; },
    set className(v) { log.push("className"); this.cls = String(v); },
    set innerHTML(v) { log.push("innerHTML"); },
    set innerText(v) { log.push("innerText"); },
    set outerHTML(v) { log.push("outerHTML"); },
  };
  const document = {
    getElementById(id) { log.push("get:" + id); return withStatus && id === "status" ? status : null; },
  };
  const window = {};
  vm.runInContext(source, vm.createContext({ window, document }));
  return { window, status, log };
}

const out = {};
{
  const p = page(true);
  const set = p.window.__ferlixSetStatus;
  out.type = typeof set;
  out.arity = set.length;
  out.returned = String(set("a <b>&amp; c</b>", false));
  out.plain = [p.status.text, p.status.cls];
  set("第一行\n第二行", true);
  out.error = [p.status.text, p.status.cls];
  set("ok", false);
  out.after = [p.status.text, p.status.cls];
  out.log = p.log;
}
{
  const p = page(false);
  try {
    out.missing = String(p.window.__ferlixSetStatus("x", true));
  } catch (e) {
    out.missing = "threw " + e;
  }
  out.missingLog = p.log;
}
process.stdout.write(JSON.stringify(out));
)js";

// Gives back what the command printed, not its exit status. If the pipe cannot be opened the
// result is empty, which the caller then rejects as invalid JSON.
std::string run(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    pclose(pipe);
    return output;
}

TEST(SplashHook, SetsTextAndClassAndIgnoresAMissingStatus)
{
    // The shell's status is non-zero when node cannot be run, and the test is then skipped instead
    // of failing.
    if (std::system("node --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "node is not installed";

    const auto doc = parse_html(served_splash_page());
    ASSERT_TRUE(doc);
    // Element 0 of the root is the head and element 1 the body; the hook is the body's last
    // element.
    const auto body = child_elements(xmlDocGetRootElement(doc.get()))[1];
    const auto body_children = child_elements(body);
    ASSERT_FALSE(body_children.empty());
    ASSERT_EQ(name_of(body_children.back()), "script");

    const ::ferlix::test::TempDir dir;
    const auto script = dir.write("hook.js", text_of(body_children.back()));
    const auto harness = dir.write("harness.js", HARNESS);
    // Error output joins the same stream, so a crash in Node spoils the JSON and its message
    // appears in the assertion below.
    const auto output = run("node '" + harness.string() + "' '" + script.string() + "' 2>&1");
    // With exceptions switched off, bad JSON yields a discarded value that can be tested.
    const auto result = nlohmann::json::parse(output, nullptr, false);
    ASSERT_FALSE(result.is_discarded()) << output;

    EXPECT_EQ(result["type"], "function");
    EXPECT_EQ(result["arity"], 2);
    EXPECT_EQ(result["returned"], "undefined");
    // Markup characters stay text, an error gets "err", a later plain status clears it.
    EXPECT_EQ(result["plain"], nlohmann::json({ "a <b>&amp; c</b>", "" }));
    EXPECT_EQ(result["error"], nlohmann::json({ "第一行\n第二行", "err" }));
    EXPECT_EQ(result["after"], nlohmann::json({ "ok", "" }));
    // Three calls, three identical groups: the element is looked up anew each time, then its text
    // is written, then its class.
    EXPECT_EQ(result["log"],
        nlohmann::json({ "get:status", "textContent", "className", "get:status", "textContent", "className",
            "get:status", "textContent", "className" }));

    EXPECT_EQ(result["missing"], "undefined");
    // One lookup and no writes: the hook returns quietly when the element is absent.
    EXPECT_EQ(result["missingLog"], nlohmann::json({ "get:status" }));
}

} // namespace
} // namespace ferlix::config::test
