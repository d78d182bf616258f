/*
 * Starts the Host as a Node child process and gives its standard output to a detached pump thread,
 * which logs it and looks for the sign-in URL. The caller gets the child together with the
 * receiving end of the channel, and passes that end to wait_sign_in_url.
 */
#include "host/spawn_host.h"

#include "host/host_output.h"
#include "host/logs.h"
#include "host/node_command.h"
#include "platform/thread.h"

#include <memory>

namespace ferlix::host {

Result<SpawnedHost> spawn_host(
    const platform::AppDirs& dirs, const RuntimePaths& paths, std::string_view host, std::uint16_t port)
{
    // Opened before the spawn, so a failure here leaves no process to stop. It also creates the
    // logs directory that the web log below goes into.
    auto error_log = open_log_append(dirs, WEB_ERROR_LOG);
    if (!error_log)
        return std::unexpected(error_log.error());

    platform::Command command = node_command(paths);
    command.arg(paths.qel_bin)
        .arg("web")
        .arg("--host")
        .arg(std::string(host))
        .arg("--port")
        .arg(std::to_string(port))
        .arg("--no-open")
        .current_dir(paths.qel_dir)
        .set_stdout(platform::Stdio::piped())
        .set_stderr(platform::Stdio::file(std::move(*error_log)))
        .own_group();
    auto child = command.spawn();
    if (!child)
        return std::unexpected(child.error().with_prefix("启动宿主失败："));

    auto output = child->take_stdout();
    if (!output)
        return fail("宿主没有标准输出");

    auto [sender, receiver] = make_sign_in_channel();
    auto prefix = sign_in_prefix(host, port);
    auto web_log = logs_dir(dirs) / WEB_LOG;
    // The thread is detached and may outlive this call, so the lambda owns what it uses and
    // captures nothing by reference. The sender must move in too: its end with the pump is what
    // wakes a waiting receiver.
    auto pumped = platform::spawn_detached_thread(platform::DEFAULT_THREAD_STACK,
        [to_waiter = std::move(sender), log = std::move(web_log), line_prefix = std::move(prefix),
            out = std::move(*output)]() mutable {
            pump_host_stdout(std::move(to_waiter), log, std::move(line_prefix), std::move(out));
        });
    if (!pumped) {
        // Nobody would read its output: a Host that fills the pipe would hang.
        (void)child->stop_tree();
        return std::unexpected(pumped.error().with_prefix("启动宿主失败："));
    }
    return SpawnedHost { std::move(*child), std::move(receiver) };
}

std::optional<std::string> wait_sign_in_url(SignInReceiver& receiver, Clock& clock)
{
    // Only the URL is passed on, so a timeout and a Host whose output ended without one look the
    // same to the caller.
    const auto deadline = clock.now() + SIGN_IN_TIMEOUT;
    return receiver.receive_until(clock, deadline).url;
}

} // namespace ferlix::host
