#pragma once
// Helpers for tests of pages in the real configuration's window: the page
// server of tests/fixtures, scripts run in the page's own world, and a
// fixture that runs the app on the GTK backend with a worker driving it.

#include "gtk_test_support.h"

#include "framework/app.h"
#include "platform/process.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>
#include <webkit2/webkit2.h>

namespace ferlix::test {

inline constexpr const char* SPLASH = "ferlix://localhost/index.html";

// The page server of tests/fixtures, on the loopback addresses asked for.
class PageServer {
public:
    explicit PageServer(const std::vector<std::string>& args);
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    // The URL of `path` on the listener for `scheme` and `host`; none when it
    // could not listen.
    std::optional<std::string> url(const std::string& scheme, const std::string& host, const std::string& path) const;
    int port(const std::string& scheme, const std::string& host) const;
    const std::string& failures() const { return m_failures; }

private:
    std::optional<platform::Child> m_child;
    std::map<std::string, int> m_ports;
    std::string m_failures;
};

WebKitWebView* main_view(const fw::App& app);
std::string url_of(const fw::App& app);
bool is_visible(const fw::App& app);
// Waits until the window shows `url` and has loaded it.
bool page_loaded(const fw::App& app, const std::string& url);

// Runs `body` (the body of an async function, in the page's own world) and
// returns what it returns, as JSON. `call(key, args)` in it goes through the
// hook and gives { ok, value } or { ok: false, error }.
std::optional<nlohmann::json> in_page(const fw::App& app, const std::string& body);

class RealAppTest : public ::testing::Test {
protected:
    void SetUp() override;

    // Runs the real configuration's app; `worker` drives it from a thread.
    static void run_app(const std::function<void(const fw::App&)>& worker);

    // Navigates the window and waits until the page has loaded.
    static bool open(const fw::App& app, const std::string& url);
};

} // namespace ferlix::test
