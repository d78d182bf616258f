/*
 * Runs the seed script as a Node child process, blocks until it ends and turns its exit status
 * into a result. Failing to open the log, to start the child or to wait for it is returned as an
 * error too, so success means that the script ran and reported success.
 */
#include "host/seed.h"

#include "host/logs.h"
#include "host/node_command.h"

namespace ferlix::host {

Result<void> run_seed(const platform::AppDirs& dirs, const RuntimePaths& paths,
    const std::filesystem::path& install_dir, std::string_view recipe, std::string_view phase)
{
    const auto script = install_dir / "desktop/scripts/seed-kernel.mjs";
    auto out = open_log_append(dirs, SEED_LOG);
    if (!out)
        return std::unexpected(out.error());
    // Each stream takes over its own File, so standard error needs a second handle on the same
    // log.
    auto err = open_log_append(dirs, SEED_LOG);
    if (!err)
        return std::unexpected(err.error());

    platform::Command command = node_command(paths);
    command.arg(script)
        .arg("--phase=" + std::string(phase))
        .env("FERLIX_SEED", std::string(recipe))
        .current_dir(install_dir)
        .set_stdout(platform::Stdio::file(std::move(*out)))
        .set_stderr(platform::Stdio::file(std::move(*err)));
    auto child = command.spawn();
    if (!child)
        return std::unexpected(child.error().with_prefix("seed: "));
    auto status = child->wait();
    if (!status)
        return std::unexpected(status.error().with_prefix("seed: "));
    if (status->success())
        return {};
    return fail("seed-kernel.mjs (" + std::string(phase) + ") exited " + platform::exit_status_text(*status));
}

} // namespace ferlix::host
