/*
 * Wires the program together: run_shell registers the plugins, the set-up step and the backend,
 * builds the app from a context made on a separate thread, then runs the event loop and returns
 * its exit code. The callbacks passed in bring the window back for a second launch and stop the
 * Host on exit.
 */
#include "main/entry.h"

#include "config/context.h"
#include "framework/backend.h"
#include "main/fatal.h"
#include "main/main_window.h"
#include "main/setup.h"
#include "main/shutdown.h"
#include "platform/thread.h"
#include "plugins/autostart/autostart.h"
#include "plugins/single_instance/single_instance.h"
#include "plugins/updater/updater.h"

#include <future>

namespace ferlix::shell {

namespace {

constexpr std::size_t CONFIG_THREAD_STACK = 8 * 1024 * 1024;

} // namespace

bool start_hidden(std::span<const std::string> args)
{
    for (const auto& arg : args) {
        if (arg == "--hidden")
            return true;
    }
    return false;
}

void on_second_instance(const fw::App& app, const std::vector<std::string>&, const std::string&)
{
    show_main_window(app);
}

void on_run_event(const fw::App& app, const fw::RunEvent& event)
{
    if (event.kind == fw::RunEventKind::Exit)
        shutdown_host(app);
}

fw::Context build_context_on_thread()
{
    std::promise<fw::Context> promise;
    // The future must be taken before the promise moves into the closure, which is `mutable`
    // because set_value changes the captured promise.
    auto future = promise.get_future();
    // The thread owns the promise: it may still be inside set_value when the
    // waiting thread wakes up and goes on.
    auto started = platform::spawn_detached_thread(CONFIG_THREAD_STACK,
        [promise = std::move(promise)]() mutable { promise.set_value(config::generated_context()); });
    if (!started)
        fatal("unable to create thread with 8MiB stack: " + started.error().message());
    return future.get();
}

int run_shell(std::vector<std::string> args, std::unique_ptr<fw::Backend> backend)
{
    const bool hidden = start_hidden(args);

    fw::Builder builder;
    builder.plugin(std::make_unique<plugins::SingleInstance>(on_second_instance));
    // The same flag start_hidden looks for, so a launch carrying it reaches setup_app with
    // `hidden` set.
    builder.plugin(std::make_unique<plugins::Autostart>(std::vector<std::string> { "--hidden" }));
    builder.plugin(std::make_unique<plugins::UpdaterPlugin>(args));
    builder.setup([hidden](const fw::App& app) { return setup_app(hidden, app); });
    builder.backend(std::move(backend));

    auto app = builder.build(build_context_on_thread());
    if (!app)
        fatal("failed to build Ferlix desktop: " + app.error().message());
    return app->run(on_run_event);
}

} // namespace ferlix::shell
