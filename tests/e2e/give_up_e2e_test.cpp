// The shell's own set-up, boot and supervisor in this process, with the GTK
// backend: the real window and web view with the real splash page, and Host
// processes of a fixture. Only the clock is fake, so the restart pauses pass
// at once.

#include "desktop.h"
#include "support/fake_clock.h"

#include "config/context.h"
#include "framework/app.h"
#include "framework/backend.h"
#include "framework/gtk/gtk_backend.h"
#include "framework/window.h"
#include "main/entry.h"
#include "main/setup.h"
#include "main/supervise.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace ferlix::test {
namespace {

using namespace std::chrono_literals;

constexpr auto TIMEOUT = 120s; // a sanitizer build on a busy machine

std::string percent_decode(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string current_url(const fw::App& app)
{
    std::string url;
    (void)app.run_on_main_and_wait([&] {
        if (auto window = app.get_window("main"); window && window->backend())
            url = window->backend()->current_url();
    });
    return url;
}

bool main_visible(const fw::App& app)
{
    bool visible = false;
    (void)app.run_on_main_and_wait([&] {
        if (auto window = app.get_window("main"); window && window->backend())
            visible = window->backend()->is_visible();
    });
    return visible;
}

// The status paragraph of the page shown, as [class, text]: the page writes
// them into its URL's fragment. None while the window shows another page.
std::optional<nlohmann::json> read_status(const fw::App& app)
{
    static constexpr std::string_view probe
        = "location.hash = encodeURIComponent(JSON.stringify([document.getElementById('status').className, "
          "document.getElementById('status').textContent]))";
    auto window = app.get_window("main");
    if (!window || !window->eval(std::string(probe)))
        return std::nullopt;
    std::optional<nlohmann::json> status;
    (void)wait_until(
        [&] {
            const auto url = current_url(app);
            const auto hash = url.find('#');
            if (!url.starts_with("ferlix://localhost/index.html") || hash == std::string::npos)
                return false;
            status = nlohmann::json::parse(percent_decode(url.substr(hash + 1)), nullptr, false);
            return !status->is_discarded();
        },
        5s);
    return status;
}

void set_env(const char* name, const std::string& value)
{
    setenv(name, value.c_str(), 1);
}

TEST(GiveUp, AHostThatCrashesInALoopEndsOnTheSplashPageWithTheMessageAsAnError)
{
    FERLIX_REQUIRE_DISPLAY();
    const ShellUser user({ .host_fixture = "host-url-then-exit.sh" });
    // Before GTK starts: it reads these once.
    const auto home = user.home().path();
    set_env("HOME", home.string());
    set_env("XDG_RUNTIME_DIR", user.runtime_dir().string());
    for (const auto& [name, sub] : { std::pair { "XDG_CONFIG_HOME", "config" }, { "XDG_STATE_HOME", "state" },
             { "XDG_CACHE_HOME", "cache" }, { "XDG_DATA_HOME", "data" } }) {
        std::filesystem::create_directories(home / sub);
        set_env(name, (home / sub).string());
    }
    set_env("QEL_HOME", user.qel_home().string());
    set_env("NO_AT_BRIDGE", "1");
    unsetenv("FERLIX_RUNTIME");
    unsetenv("FERLIX_NODE");

    // Never freed: the shell's detached threads sleep on it to the end.
    auto* clock = new FakeClock;
    fw::Builder builder;
    builder.backend(fw::make_gtk_backend());
    builder.clock(*clock);
    builder.resource_dir(user.install_dir());
    builder.setup([](const fw::App& app) { return shell::setup_app(false, app); });
    auto app = builder.build(config::generated_context());
    ASSERT_TRUE(app) << app.error().message();

    const auto message = shell::give_up_message((user.log_dir() / "ferlix-web.err.log").string());
    const auto shown = nlohmann::json::array({ "err", message });
    std::optional<nlohmann::json> status;
    bool visible = false;
    std::thread scenario([&, handle = *app] {
        const bool gave_up = wait_until([&] { return file_contains(user.desktop_log(), "boot error: "); }, TIMEOUT);
        EXPECT_TRUE(gave_up) << read_file(user.desktop_log());
        if (gave_up) {
            // The page may still be loading, or show what it showed before.
            EXPECT_TRUE(wait_until([&] { return (status = read_status(handle)) == shown; }, TIMEOUT))
                << "the window shows " << current_url(handle) << ", status "
                << (status ? status->dump() : "unreadable");
            visible = main_visible(handle);
        }
        (void)handle.exit(0);
    });
    EXPECT_EQ(app->run(shell::on_run_event), 0);
    scenario.join();

    EXPECT_TRUE(file_contains(user.desktop_log(), "boot error: " + message)) << read_file(user.desktop_log());
    EXPECT_TRUE(visible);
}

} // namespace
} // namespace ferlix::test
