#include "platform/open_folder.h"

#include "platform/process.h"
#include "platform/thread.h"

#include <memory>

namespace ferlix::platform {

Result<void> open_folder(const std::filesystem::path& folder)
{
    Command command("xdg-open");
    command.arg(folder).set_stdin(Stdio::null()).set_stdout(Stdio::null()).set_stderr(Stdio::null());
    auto child = command.spawn();
    if (!child)
        return std::unexpected(child.error());
    // Reaped on a thread of its own so that no zombie is left behind.
    auto owned = std::make_shared<Child>(std::move(*child));
    auto reaper = spawn_detached_thread(64 * 1024, [owned] { (void)owned->wait(); });
    if (!reaper)
        return std::unexpected(reaper.error());
    return {};
}

} // namespace ferlix::platform
