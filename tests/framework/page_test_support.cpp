#include "page_test_support.h"

#include "config/context.h"
#include "framework/gtk/gtk_backend.h"
#include "framework/gtk/gtk_window.h"
#include "framework/window.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

namespace ferlix::test {

using fw::App;
using nlohmann::json;

PageServer::PageServer(const std::vector<std::string>& args)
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

PageServer::~PageServer()
{
    if (m_child) {
        (void)m_child->kill();
        (void)m_child->wait();
    }
}

std::optional<std::string> PageServer::url(
    const std::string& scheme, const std::string& host, const std::string& path) const
{
    const auto it = m_ports.find(scheme + " " + host);
    if (it == m_ports.end())
        return std::nullopt;
    const bool v6 = host.find(':') != std::string::npos;
    return scheme + "://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(it->second) + path;
}

int PageServer::port(const std::string& scheme, const std::string& host) const
{
    const auto it = m_ports.find(scheme + " " + host);
    return it == m_ports.end() ? 0 : it->second;
}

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

void RealAppTest::SetUp()
{
    FERLIX_GTK_REQUIRE_DISPLAY();
    use_private_user_dirs();
}

// Runs the real configuration's app; `worker` drives it from a thread.
void RealAppTest::run_app(const std::function<void(const App&)>& worker)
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
bool RealAppTest::open(const App& app, const std::string& url)
{
    EXPECT_TRUE(app.get_window("main")->navigate(url));
    const bool loaded = page_loaded(app, url);
    EXPECT_TRUE(loaded) << "never loaded " << url << "; showing " << url_of(app);
    return loaded;
}

} // namespace ferlix::test
