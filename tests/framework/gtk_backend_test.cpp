// The GTK backend with a real window and web view on the X display.

#include "gtk_test_support.h"

#include "framework/app.h"
#include "framework/backend.h"
#include "framework/gtk/gtk_backend.h"
#include "framework/window.h"

#include <atomic>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace ferlix::test {
namespace {

using fw::App;
using fw::WindowBackend;
using fw::WindowEvent;
using fw::WindowEventKind;
using ::testing::ElementsAre;

constexpr const char* INDEX_PAGE = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>index</title></head>
<body style="background:#f7f4ee"><p id="who">asset-table</p><p>正在准备Ferlix…</p></body></html>)";
constexpr const char* SECOND_PAGE = R"(<!doctype html><html><head><title>second</title></head><body></body></html>)";

// Top-level windows titled "Ferlix" on screen (there is no window manager
// to reparent them). A tray icon may bear the same name, one level down.
std::vector<std::string> visible_main_windows()
{
    return find_windows("--onlyvisible --maxdepth 1 --name '^Ferlix$'");
}

class GtkBackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FERLIX_GTK_REQUIRE_DISPLAY();
        use_private_user_dirs();
        m_pages.add("/index.html", "text/html", INDEX_PAGE);
        m_pages.add("/second.html", "text/html", SECOND_PAGE);
    }

    fw::Context context(bool with_window = true) const
    {
        fw::Context context;
        context.config.identifier = "ai.ferlix.gtk-test";
        if (with_window)
            context.config.windows.push_back(main_window_config());
        context.assets = m_pages.table();
        return context;
    }

    // Builds the app with the GTK backend and runs its loop; `worker` runs on
    // a thread of its own once set-up is done and must end with an exit.
    int run_app(const fw::Context& context, std::function<void(const App&)> worker,
        std::function<Result<>(const App&)> setup = {})
    {
        std::thread thread;
        fw::Builder builder;
        builder.backend(fw::make_gtk_backend());
        builder.setup([&](const App& app) -> Result<> {
            m_main_thread = std::this_thread::get_id();
            if (setup)
                if (auto result = setup(app); !result)
                    return result;
            thread = std::thread([app, worker] {
                worker(app);
                // Also after a failed assertion, so the loop always ends.
                (void)app.exit(99);
            });
            return {};
        });
        auto app = builder.build(context);
        EXPECT_TRUE(app) << (app ? "" : app.error().message());
        if (!app)
            return -1;
        const int code = app->run({});
        if (thread.joinable())
            thread.join();
        return code;
    }

    static WindowBackend* main_backend(const App& app)
    {
        auto window = app.get_window("main");
        return window ? window->backend() : nullptr;
    }

    static std::string url_of(const App& app)
    {
        return on_main(app, [&] { return main_backend(app)->current_url(); }).value_or("");
    }

    // Evaluates `script` until the page's URL becomes `expected`: the first
    // tries may land while the page is still loading.
    static bool eval_until_url(const App& app, const std::string& script, const std::string& expected)
    {
        return wait_for([&] {
            if (url_of(app) == expected)
                return true;
            EXPECT_TRUE(app.get_window("main")->eval(script));
            std::this_thread::sleep_for(200ms);
            return url_of(app) == expected;
        });
    }

    PageTable m_pages;
    std::thread::id m_main_thread;
};

TEST_F(GtkBackendTest, MainWindowMapsWithItsTitleAndSizeOnTheApplicationPage)
{
    const int code = run_app(context(), [](const App& app) {
        ASSERT_TRUE(wait_for([] { return visible_main_windows().size() == 1; }))
            << "no window titled Ferlix was mapped";
        const auto geometry = window_geometry(visible_main_windows().front());
        ASSERT_TRUE(geometry);
        EXPECT_EQ(geometry->width, 1280);
        EXPECT_EQ(geometry->height, 840);

        const auto seen = on_main(app, [&] {
            auto* w = main_backend(app);
            return std::tuple { w->title(), w->is_visible(), w->inner_size() };
        });
        ASSERT_TRUE(seen);
        EXPECT_EQ(std::get<0>(*seen), "Ferlix");
        EXPECT_TRUE(std::get<1>(*seen));
        EXPECT_EQ(std::get<2>(*seen), std::pair(1280, 840));

        // The page's own text reaches the URL only if the protocol served it
        // from the asset table and the script ran in it.
        EXPECT_TRUE(eval_until_url(app, "location.hash = document.getElementById('who').textContent",
            "ferlix://localhost/index.html#asset-table"))
            << url_of(app);
        std::this_thread::sleep_for(1s); // let WebKit paint before the picture
        EXPECT_TRUE(std::filesystem::exists(screenshot("gtk_main_window")));
        EXPECT_TRUE(app.exit(7));
    });
    EXPECT_EQ(code, 7);
}

TEST_F(GtkBackendTest, ScriptsAskedForBeforeThePageLoadedRunInIt)
{
    // Set-up runs before the first page has loaded: a boot status sent then
    // must still reach the page, once, in order.
    const int code = run_app(
        context(),
        [](const App& app) {
            ASSERT_TRUE(wait_for([&] { return url_of(app) == "ferlix://localhost/index.html#early-2"; }))
                << url_of(app);
            EXPECT_TRUE(app.exit(5));
        },
        [](const App& app) -> Result<> {
            EXPECT_TRUE(app.get_window("main")->eval("location.hash = 'early-1'"));
            EXPECT_TRUE(app.get_window("main")->eval("location.hash = location.hash === '#early-1' ? 'early-2' : 'x'"));
            return {};
        });
    EXPECT_EQ(code, 5);
}

// A loopback server that takes connections and never answers, so a page
// load from it stays in flight.
class SilentServer {
public:
    SilentServer()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(m_fd, 8) != 0
            || getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            ADD_FAILURE() << "no loopback listener";
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] {
            for (;;) {
                const int client = accept(m_fd, nullptr, nullptr);
                if (client < 0)
                    return;
                std::lock_guard lock(m_mutex);
                m_clients.push_back(client);
                m_requested = true;
            }
        });
    }
    ~SilentServer()
    {
        shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        close(m_fd);
        for (const int client : m_clients)
            close(client);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }
    bool requested() const { return m_requested; }

private:
    int m_fd { -1 };
    std::uint16_t m_port { 0 };
    std::atomic<bool> m_requested { false };
    std::mutex m_mutex;
    std::vector<int> m_clients;
    std::thread m_thread;
};

TEST_F(GtkBackendTest, AScriptAskedForAfterANavigationRunsInTheNewPage)
{
    // As a boot error brings the splash page back over a Host page and sets
    // its status: the load it replaces finishes (cancelled) first, and the
    // script must not run in the old document then.
    SilentServer server;
    const int code = run_app(context(), [&](const App& app) {
        ASSERT_TRUE(wait_for([&] { return url_of(app) == "ferlix://localhost/index.html"; })) << url_of(app);
        auto window = app.get_window("main");
        EXPECT_TRUE(window->navigate(server.url()));
        ASSERT_TRUE(wait_for([&] { return server.requested(); }));
        EXPECT_TRUE(app.run_on_main_and_wait([&] {
            EXPECT_TRUE(window->navigate("ferlix://localhost/second.html"));
            EXPECT_TRUE(window->eval("location.hash = document.title"));
        }));
        EXPECT_TRUE(wait_for([&] { return url_of(app) == "ferlix://localhost/second.html#second"; })) << url_of(app);

        // The same from a page that has finished loading.
        EXPECT_TRUE(app.run_on_main_and_wait([&] {
            EXPECT_TRUE(window->navigate("ferlix://localhost/index.html"));
            EXPECT_TRUE(window->eval("location.hash = document.title"));
        }));
        EXPECT_TRUE(wait_for([&] { return url_of(app) == "ferlix://localhost/index.html#index"; })) << url_of(app);
        EXPECT_TRUE(app.exit(4));
    });
    EXPECT_EQ(code, 4);
}

TEST_F(GtkBackendTest, WorkerRequestsArePostedAndRunOnTheMainThread)
{
    std::atomic<bool> ran_on_main { false };
    const int code = run_app(context(), [&](const App& app) {
        ASSERT_TRUE(wait_for([&] { return url_of(app) == "ferlix://localhost/index.html"; })) << url_of(app);
        EXPECT_TRUE(app.post([&] { ran_on_main = std::this_thread::get_id() == m_main_thread; }));
        EXPECT_TRUE(wait_for([&] { return ran_on_main.load(); }));

        // "/second" is served as "/second.html", the first fallback.
        EXPECT_TRUE(app.get_window("main")->navigate("ferlix://localhost/second"));
        EXPECT_TRUE(eval_until_url(app, "location.hash = document.title", "ferlix://localhost/second#second"))
            << url_of(app);
        EXPECT_TRUE(app.exit(3));
    });
    EXPECT_EQ(code, 3);
    EXPECT_TRUE(ran_on_main);
}

TEST_F(GtkBackendTest, WindowHiddenInSetUpNeverMapsUntilShown)
{
    const auto setup = [](const App& app) -> Result<> { return app.get_window("main")->hide(); };
    const int code = run_app(
        context(),
        [](const App& app) {
            // A loaded page shows the loop has run for a while.
            EXPECT_TRUE(eval_until_url(app, "location.hash = 'loaded'", "ferlix://localhost/index.html#loaded"));
            EXPECT_TRUE(visible_main_windows().empty()) << "a hidden window mapped";
            EXPECT_FALSE(on_main(app, [&] { return main_backend(app)->is_visible(); }).value_or(true));

            // Show and focus from a worker, as a second launch does.
            EXPECT_TRUE(app.get_window("main")->show());
            EXPECT_TRUE(app.get_window("main")->set_focus());
            EXPECT_TRUE(wait_for([] { return visible_main_windows().size() == 1; }));
            EXPECT_TRUE(on_main(app, [&] { return main_backend(app)->is_visible(); }).value_or(false));
            EXPECT_TRUE(app.exit(0));
        },
        setup);
    EXPECT_EQ(code, 0);
}

TEST_F(GtkBackendTest, CloseRequestIsCancelledWhileTheHandlerPreventsIt)
{
    std::mutex mutex;
    std::vector<WindowEventKind> events;
    std::atomic<bool> allow_close { false };
    auto count = [&](WindowEventKind kind) {
        std::lock_guard lock(mutex);
        return std::ranges::count(events, kind);
    };
    const auto setup = [&](const App& app) -> Result<> {
        return app.get_window("main")->on_window_event([&](WindowEvent& event) {
            if (event.kind() != WindowEventKind::CloseRequested && event.kind() != WindowEventKind::Destroyed)
                return;
            std::lock_guard lock(mutex);
            events.push_back(event.kind());
            if (event.kind() == WindowEventKind::CloseRequested && !allow_close)
                event.prevent_close();
        });
    };
    const int code = run_app(
        context(),
        [&](const App& app) {
            ASSERT_TRUE(wait_for([] { return visible_main_windows().size() == 1; }));
            // The close button's road: a delete event through the handler.
            ASSERT_TRUE(on_main(app, [&] { return main_backend(app)->close().has_value(); }).value_or(false));
            EXPECT_TRUE(wait_for([&] { return count(WindowEventKind::CloseRequested) == 1; }));
            EXPECT_TRUE(on_main(app, [&] { return main_backend(app)->is_visible(); }).value_or(false));
            std::this_thread::sleep_for(500ms);
            EXPECT_EQ(visible_main_windows().size(), 1u) << "a refused close unmapped it";

            allow_close = true;
            ASSERT_TRUE(on_main(app, [&] { return main_backend(app)->close().has_value(); }).value_or(false));
            EXPECT_TRUE(wait_for([] { return visible_main_windows().empty(); }));
            // The destroyed window leaves the registry: no lookup finds it.
            EXPECT_TRUE(wait_for([&] { return app.get_window("main") == nullptr; }));
            EXPECT_TRUE(app.exit(0));
        },
        setup);
    EXPECT_EQ(code, 0);
    std::lock_guard lock(mutex);
    EXPECT_THAT(events,
        ElementsAre(WindowEventKind::CloseRequested, WindowEventKind::CloseRequested, WindowEventKind::Destroyed));
}

TEST_F(GtkBackendTest, ExitFromAWorkerEndsRunWithItsCode)
{
    std::optional<App> handle;
    const int code = run_app(context(false), [&](const App& app) {
        handle = app;
        EXPECT_TRUE(app.exit(42));
    });
    EXPECT_EQ(code, 42);
    ASSERT_TRUE(handle);
    EXPECT_FALSE(handle->post([] {})) << "posting after the loop ended succeeded";
}

TEST_F(GtkBackendTest, TaskPostedBeforeTheLoopRunsAfterTheSetUp)
{
    std::vector<std::string> order;
    fw::Builder builder;
    builder.backend(fw::make_gtk_backend());
    builder.setup([&](const App&) -> Result<> {
        order.push_back("setup");
        return {};
    });
    auto app = builder.build(context(false));
    ASSERT_TRUE(app);
    // Wakes the backend before its loop exists.
    ASSERT_TRUE(app->post([&, handle = *app] {
        order.push_back("posted");
        (void)handle.exit(5);
    }));
    EXPECT_EQ(app->run({}), 5);
    EXPECT_THAT(order, ElementsAre("setup", "posted"));
}

} // namespace
} // namespace ferlix::test
