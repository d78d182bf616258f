/*
 * Checks the ordering, threading and shutdown rules of the application loop on the headless
 * backend, then the plug-in order, the managed state and the task runtime. A typical test queues
 * work from the set-up hook, lets run() block until a posted exit is reached, and then inspects
 * locals that the tasks filled in. Three routes are told apart: window requests on the main thread
 * act in place, those from a worker are posted without waiting, and menu item requests from a
 * worker wait for the main thread. Once the loop has ended, posts and requests fail instead of
 * queueing. Detached workers take their handles by value because set-up returns before they
 * finish.
 */
#include "framework/app.h"
#include "framework/async_runtime.h"
#include "framework/headless/headless_backend.h"
#include "framework/main_queue.h"
#include "framework/window.h"

#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <latch>
#include <stdexcept>
#include <thread>

namespace ferlix::fw {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The smallest context the tests need. The label matters, because the tests look the window up as
// "main"; there are no grants or assets, since no page is loaded or makes a call here.
Context one_window_context()
{
    Context context;
    context.config.identifier = "ai.ferlix.test";
    WindowConfig main;
    main.label = "main";
    main.title = "Ferlix";
    main.width = 1280;
    main.height = 840;
    context.config.windows.push_back(main);
    return context;
}

struct Harness {
    std::shared_ptr<HeadlessRecorder> recorder = std::make_shared<HeadlessRecorder>();
    std::optional<App> app;

    explicit Harness(std::function<Result<>(const App&)> setup = {}, std::vector<std::unique_ptr<Plugin>> plugins = {})
    {
        Builder builder;
        builder.backend(std::make_unique<HeadlessBackend>(recorder));
        for (auto& plugin : plugins)
            builder.plugin(std::move(plugin));
        if (setup)
            builder.setup(std::move(setup));
        auto built = builder.build(one_window_context());
        EXPECT_TRUE(built.has_value());
        app.emplace(std::move(*built));
    }
};

TEST(EventLoop, InPlaceRequestIsVisibleBeforeTheCallReturns)
{
    auto recorder = std::make_shared<HeadlessRecorder>();
    std::vector<std::string> after_call;
    Builder builder;
    builder.backend(std::make_unique<HeadlessBackend>(recorder));
    builder.setup([&](const App& app) {
        (void)app.get_window("main")->show();
        // Read before control returns to the loop. Had show() been posted instead of run in place,
        // this list would still be empty.
        after_call = recorder->requests("main");
        (void)app.exit(0);
        return Result<> {};
    });
    auto app = builder.build(one_window_context());
    ASSERT_TRUE(app);
    app->run({});
    EXPECT_THAT(after_call, ElementsAre("show"));
}

TEST(EventLoop, WorkerWindowRequestsArePostedInOrderAndNotAwaited)
{
    auto recorder = std::make_shared<HeadlessRecorder>();
    std::promise<void> release_main;
    // A shared future can be copied into the posted task, which a plain future cannot.
    auto release = release_main.get_future().share();
    std::vector<std::string> seen_by_worker;
    std::vector<std::string> seen_at_end;
    Builder builder;
    builder.backend(std::make_unique<HeadlessBackend>(recorder));
    builder.setup([&](const App& app) {
        // Keep the main thread busy so the worker's requests must queue.
        EXPECT_TRUE(app.post([release] { release.wait(); }));
        std::thread([app, recorder, &release_main, &seen_by_worker, &seen_at_end] {
            auto window = app.get_window("main");
            EXPECT_TRUE(window->navigate("http://127.0.0.1:1/a"));
            EXPECT_TRUE(window->show());
            EXPECT_TRUE(window->set_focus());
            // The main thread is still held by the waiting task, so the three requests above are
            // queued and nothing has reached the backend yet.
            seen_by_worker = recorder->requests("main");
            // Queued behind the three requests and ahead of the exit, so it sees the complete list
            // while the loop is still running.
            EXPECT_TRUE(app.post([recorder, &seen_at_end] { seen_at_end = recorder->requests("main"); }));
            EXPECT_TRUE(app.exit(0));
            // Released last. If one of the calls above waited for the main thread, this line would
            // not be reached and the test would hang.
            release_main.set_value();
        }).detach();
        return Result<> {};
    });
    auto app = builder.build(one_window_context());
    ASSERT_TRUE(app);
    app->run({});
    EXPECT_THAT(seen_by_worker, IsEmpty()) << "a worker's request must not wait for the main thread";
    EXPECT_THAT(seen_at_end, ElementsAre("navigate http://127.0.0.1:1/a", "show", "set_focus"));
}

TEST(EventLoop, FifoAcrossThreads)
{
    auto recorder = std::make_shared<HeadlessRecorder>();
    std::vector<int> order;
    Builder builder;
    builder.backend(std::make_unique<HeadlessBackend>(recorder));
    builder.setup([&](const App& app) {
        // The worker queues the exit after its 100 posts, so first-in, first-out order guarantees
        // that they have run when the loop ends. The vector needs no lock, because the tasks that
        // append to it run on the main thread.
        std::thread([app, &order] {
            for (int i = 0; i < 100; ++i)
                EXPECT_TRUE(app.post([&order, i] { order.push_back(i); }));
            (void)app.exit(7);
        }).detach();
        return Result<> {};
    });
    auto app = builder.build(one_window_context());
    ASSERT_TRUE(app);
    EXPECT_EQ(app->run({}), 7);
    ASSERT_EQ(order.size(), 100U);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(EventLoop, MenuItemRequestFromWorkerWaitsForTheMainThread)
{
    auto recorder = std::make_shared<HeadlessRecorder>();
    std::string text_when_call_returned;
    Builder builder;
    builder.backend(std::make_unique<HeadlessBackend>(recorder));
    builder.setup([&](const App& app) {
        auto item = app.create_menu_item("update", "已是最新版本", false);
        EXPECT_TRUE(item);
        // Detached, not joined: the worker's calls wait for the loop, and the loop cannot go on
        // until this set-up returns, so joining here would deadlock.
        std::thread([app, item = *item, &text_when_call_returned] {
            EXPECT_TRUE(item->set_text("安装更新 1.4.0（会重启Ferlix）"));
            EXPECT_TRUE(item->set_enabled(true));
            // Read the backend directly: no further round trip through the loop.
            text_when_call_returned = item->backend()->text() + (item->backend()->is_enabled() ? "+" : "-");
            (void)app.exit(0);
        }).detach();
        return Result<> {};
    });
    auto app = builder.build(one_window_context());
    ASSERT_TRUE(app);
    app->run({});
    EXPECT_EQ(text_when_call_returned, "安装更新 1.4.0（会重启Ferlix）+");
}

TEST(EventLoop, ExitIsAlwaysPostedAndLaterTasksNeverRun)
{
    auto recorder = std::make_shared<HeadlessRecorder>();
    std::vector<std::string> trace;
    Builder builder;
    builder.backend(std::make_unique<HeadlessBackend>(recorder));
    builder.setup([&](const App& app) {
        EXPECT_TRUE(app.post([&] { trace.push_back("before exit"); }));
        // The exit takes its place in the queue even when asked for on the main thread. Set-up
        // therefore goes on and logs "after exit call" first, then the loop runs the "before exit"
        // task, then it ends.
        EXPECT_TRUE(app.exit(3));
        trace.push_back("after exit call");
        // The post still succeeds, since the loop has not ended yet, but the task sits behind the
        // exit and is dropped.
        EXPECT_TRUE(app.post([&] { trace.push_back("after exit task"); }));
        return Result<> {};
    });
    auto app = builder.build(one_window_context());
    ASSERT_TRUE(app);
    std::vector<std::string> events;
    // The exit is announced in two steps, and both events carry the code given to exit(), here 3.
    const int code = app->run([&](const App&, const RunEvent& e) {
        events.push_back(e.kind == RunEventKind::Ready  ? "ready"
                : e.kind == RunEventKind::ExitRequested ? "exit requested " + std::to_string(e.exit_code)
                                                        : "exit " + std::to_string(e.exit_code));
    });
    EXPECT_EQ(code, 3);
    EXPECT_THAT(trace, ElementsAre("after exit call", "before exit"));
    EXPECT_THAT(events, ElementsAre("ready", "exit requested 3", "exit 3"));
}

TEST(EventLoop, AfterTheLoopEveryRequestFailsAtOnce)
{
    auto recorder = std::make_shared<HeadlessRecorder>();
    std::shared_ptr<Window> window;
    std::shared_ptr<MenuItem> item;
    Builder builder;
    builder.backend(std::make_unique<HeadlessBackend>(recorder));
    builder.setup([&](const App& app) {
        // Both handles are kept beyond the loop, to show that a handle obtained earlier stops
        // working just as a new lookup does.
        window = app.get_window("main");
        item = *app.create_menu_item("open", "打开Ferlix", true);
        (void)app.exit(0);
        return Result<> {};
    });
    auto app = builder.build(one_window_context());
    ASSERT_TRUE(app);
    app->run({});

    EXPECT_FALSE(app->post([] { FAIL() << "ran after the loop"; }));
    EXPECT_FALSE(app->get_window("main"));
    EXPECT_FALSE(window->show());
    EXPECT_FALSE(item->set_text("x"));
    // Repeated from a worker because its requests take the posted and awaited routes. An awaited
    // request with no loop left to serve it would block, and the join would then hang.
    std::thread([&] {
        EXPECT_FALSE(window->navigate("http://127.0.0.1:1/"));
        EXPECT_FALSE(item->set_enabled(true)); // returns, does not wait
        EXPECT_FALSE(app->exit(0));
    }).join();
}

TEST(EventLoop, AwaitedRequestQueuedWhenTheLoopEndsFailsInsteadOfHanging)
{
    auto recorder = std::make_shared<HeadlessRecorder>();
    std::promise<Result<>> worker_result;
    Builder builder;
    builder.backend(std::make_unique<HeadlessBackend>(recorder));
    builder.setup([&](const App& app) {
        auto item = *app.create_menu_item("update", "已是最新版本", false);
        // Exit first, so the worker's awaited request lands behind it.
        EXPECT_TRUE(app.exit(0));
        // The latch shows that the worker has started, and the sleep then gives its request time
        // to land behind the exit. If the worker is slower than that, the request meets a closed
        // loop and fails too, so the expected result does not depend on timing.
        std::latch posted(1);
        std::thread([item, &worker_result, &posted] {
            posted.count_down();
            worker_result.set_value(item->set_text("never"));
        }).detach();
        posted.wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return Result<> {};
    });
    auto app = builder.build(one_window_context());
    ASSERT_TRUE(app);
    app->run({});
    auto result = worker_result.get_future();
    // The time limit turns a lost request into a test failure. ASSERT is needed here because get()
    // below would block forever on a result that was not set.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(result.get());
}

TEST(EventLoop, ATaskThatThrowsDoesNotStallTheTasksBehindIt)
{
    int wakes = 0;
    MainQueue queue([&] { ++wakes; });
    bool ran = false;
    ASSERT_TRUE(queue.post([] { throw std::runtime_error("fault in a task"); }));
    ASSERT_TRUE(queue.post([&] { ran = true; }));
    // Two posts cause one wake: the second finds a drain already asked for. The throwing drain
    // leaves the second task queued and asks again, making two.
    ASSERT_EQ(wakes, 1);
    // The GTK backend reports the exception and returns from its drain.
    EXPECT_THROW(queue.drain(), std::runtime_error);
    EXPECT_FALSE(ran);
    EXPECT_EQ(wakes, 2) << "the backend must be asked for another drain";
    queue.drain();
    EXPECT_TRUE(ran);
    // The queue was emptied by the last drain, so a new post has to wake the backend again, which
    // brings the count to three.
    ASSERT_TRUE(queue.post([] {}));
    EXPECT_EQ(wakes, 3);
}

// The headless backend, but its menu items note the thread that destroys them.
class ItemThreadBackend final : public Backend {
public:
    // The methods are fixed stubs, since this test cares about nothing but where the destructor
    // runs.
    struct Item final : MenuItemBackend {
        explicit Item(std::shared_ptr<std::atomic<int>> off_main, std::thread::id main)
            : m_off_main(std::move(off_main))
            , m_main(main)
        {
        }
        ~Item() override
        {
            // The id was taken when the item was created, so a destructor running on another
            // thread raises the shared counter.
            if (std::this_thread::get_id() != m_main)
                ++*m_off_main;
        }
        Result<> set_text(const std::string&) override { return {}; }
        Result<> set_enabled(bool) override { return {}; }
        Result<> set_checked(bool) override { return {}; }
        std::string text() const override { return {}; }
        bool is_enabled() const override { return true; }
        bool is_checked() const override { return false; }
        // Shared with the test and the backend, because an item may be destroyed after the backend
        // that made it.
        std::shared_ptr<std::atomic<int>> m_off_main;
        std::thread::id m_main;
    };

    explicit ItemThreadBackend(std::shared_ptr<std::atomic<int>> off_main)
        : m_off_main(std::move(off_main))
    {
    }
    Result<std::unique_ptr<WindowBackend>> create_window(
        const WindowConfig& config, const Context& context, WindowCallbacks callbacks) override
    {
        return m_headless.create_window(config, context, std::move(callbacks));
    }
    Result<std::unique_ptr<MenuItemBackend>> create_menu_item(const MenuItemSpec&) override
    {
        // Creation happens on the main thread, so the current thread's id is the one to compare
        // with later.
        return std::make_unique<Item>(m_off_main, std::this_thread::get_id());
    }
    Result<std::unique_ptr<TrayBackend>> create_tray(TraySpec desc) override
    {
        return m_headless.create_tray(std::move(desc));
    }
    // The loop itself is the headless one. run, wake and quit must go to the same inner backend,
    // or a wake would not reach the loop that is running.
    int run(LoopHooks hooks) override { return m_headless.run(std::move(hooks)); }
    void wake() override { m_headless.wake(); }
    void quit(int exit_code) override { m_headless.quit(exit_code); }

private:
    HeadlessBackend m_headless;
    std::shared_ptr<std::atomic<int>> m_off_main;
};

TEST(EventLoop, AMenuItemThatOutlivesTheAppIsNeverReleasedOnAWorker)
{
    auto off_main = std::make_shared<std::atomic<int>>(0);
    // Declared outside the inner block so that this handle outlives the builder, the application
    // and the backend.
    std::shared_ptr<MenuItem> item;
    {
        Builder builder;
        builder.backend(std::make_unique<ItemThreadBackend>(off_main));
        builder.setup([&](const App& app) {
            item = *app.create_menu_item("update", "已是最新版本", false);
            return app.exit(0);
        });
        auto app = builder.build(one_window_context());
        ASSERT_TRUE(app);
        app->run({});
    }
    // The last handle goes on a worker after the application is gone.
    std::thread([item = std::move(item)]() mutable { item.reset(); }).join();
    // Read after the join, so a backend item destroyed by the worker's reset would already have
    // been counted.
    EXPECT_EQ(off_main->load(), 0);
}

TEST(Windows, CloseRequestCanBeCancelledByAHandler)
{
    auto recorder = std::make_shared<HeadlessRecorder>();
    // Starts as true, the opposite of the expected result, so the test also fails if the simulated
    // close does not run.
    bool closed = true;
    int events = 0;
    Builder builder;
    builder.backend(std::make_unique<HeadlessBackend>(recorder));
    builder.setup([&](const App& app) {
        auto window = app.get_window("main");
        EXPECT_TRUE(window->on_window_event([&, window](WindowEvent& e) {
            ++events;
            if (e.kind() == WindowEventKind::CloseRequested) {
                e.prevent_close();
                (void)window->hide();
            }
        }));
        // Installed when the loop resumes, so a close now takes the default road.
        EXPECT_TRUE(app.post([&, app] {
            closed = recorder->simulate_close_request("main");
            (void)app.exit(0);
        }));
        return Result<> {};
    });
    auto app = builder.build(one_window_context());
    ASSERT_TRUE(app);
    app->run({});
    EXPECT_FALSE(closed);
    // One event in total: a cancelled close is not followed by Destroyed, and hiding the window
    // from inside the handler raises no event of its own.
    EXPECT_EQ(events, 1);
}

TEST(Windows, AClosedWindowIsNoLongerFoundByItsLabel)
{
    auto recorder = std::make_shared<HeadlessRecorder>();
    bool found_after_close = true;
    Builder builder;
    builder.backend(std::make_unique<HeadlessBackend>(recorder));
    builder.setup([&](const App& app) {
        // No handler is installed, so the close goes through and queues the registry's clean-up.
        // The lookup is posted from inside this task to land behind that clean-up; made directly
        // here, it could still find the window.
        EXPECT_TRUE(app.post([&, app] {
            EXPECT_TRUE(recorder->simulate_close_request("main"));
            // Behind the registry's own clean-up, which the close posted.
            EXPECT_TRUE(app.post([&, app] {
                found_after_close = app.get_window("main") != nullptr;
                (void)app.exit(0);
            }));
        }));
        return Result<> {};
    });
    auto app = builder.build(one_window_context());
    ASSERT_TRUE(app);
    app->run({});
    EXPECT_FALSE(found_after_close);
}

TEST(ManagedState, AtMostOneValuePerType)
{
    StateRegistry state;
    EXPECT_FALSE(state.try_get<int>());
    EXPECT_TRUE(state.manage(std::make_shared<int>(1)));
    // A second value of the same type is refused and the first one stays, which is why the next
    // line reads 1 and not 2.
    EXPECT_FALSE(state.manage(std::make_shared<int>(2)));
    EXPECT_EQ(*state.try_get<int>(), 1);
    EXPECT_TRUE(state.manage(std::make_shared<std::string>("other type")));
}

// Writes its calls into a log owned by the test. The log is held by reference, so it must be
// declared before the builder and the application in order to outlive them.
class RecordingPlugin final : public Plugin {
public:
    RecordingPlugin(std::string name, std::vector<std::string>& log, bool fails)
        : m_name(std::move(name))
        , m_log(log)
        , m_fails(fails)
    {
    }
    std::string_view name() const override { return m_name; }
    Result<> setup(const App&) override
    {
        // Logged before the failure is returned, so a plug-in whose set-up fails still appears in
        // the log.
        m_log.push_back("setup " + m_name);
        if (m_fails)
            return fail(m_name + " failed");
        return {};
    }
    void on_event(const App&, const RunEvent& e) override
    {
        if (e.kind == RunEventKind::Exit)
            m_log.push_back("exit " + m_name);
    }

private:
    std::string m_name;
    std::vector<std::string>& m_log;
    bool m_fails;
};

TEST(Builder, PluginsSetUpInOrderAndTheFirstFailureEndsTheBuild)
{
    std::vector<std::string> log;
    Builder builder;
    builder.backend(std::make_unique<HeadlessBackend>());
    builder.plugin(std::make_unique<RecordingPlugin>("one", log, false));
    builder.plugin(std::make_unique<RecordingPlugin>("two", log, true));
    builder.plugin(std::make_unique<RecordingPlugin>("three", log, false));
    auto app = builder.build(one_window_context());
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().message(), "two failed");
    // "three" is missing because build() stops at the first failure, and the error of "two" is
    // handed to the caller with its message unchanged.
    EXPECT_THAT(log, ElementsAre("setup one", "setup two"));
}

TEST(Builder, PluginsSeeTheExitBeforeTheRunEventHook)
{
    std::vector<std::string> log;
    Builder builder;
    builder.backend(std::make_unique<HeadlessBackend>());
    builder.plugin(std::make_unique<RecordingPlugin>("single", log, false));
    builder.setup([](const App& app) { return app.exit(0); });
    auto app = builder.build(one_window_context());
    ASSERT_TRUE(app);
    // The hook writes into the same log as the plug-in, so the order of the entries shows who saw
    // the exit first.
    app->run([&](const App&, const RunEvent& e) {
        if (e.kind == RunEventKind::Exit)
            log.push_back("hook");
    });
    EXPECT_THAT(log, ElementsAre("setup single", "exit single", "hook"));
}

TEST(AsyncRuntime, BlockedTasksDoNotStarveOthers)
{
    AsyncRuntime runtime;
    std::promise<void> second_ran;
    auto second = second_ran.get_future();
    std::promise<void> unblock;
    auto unblocked = unblock.get_future().share();
    // Holds whatever thread it runs on until the end of the test, so the second task can finish
    // only if the runtime gives it another one.
    runtime.spawn([unblocked] { unblocked.wait(); });
    runtime.spawn([&second_ran] { second_ran.set_value(); });
    EXPECT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Released after the check. Doing it earlier would let the second task run on the first one's
    // thread and prove nothing.
    unblock.set_value();
}

} // namespace
} // namespace ferlix::fw
