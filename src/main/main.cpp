#include "framework/default_backend.h"
#include "main/entry.h"
#include "platform/signal_state.h"

int main(int argc, char** argv)
{
    // Before any thread exists, so every thread gets the clean mask.
    ferlix::platform::reset_inherited_signal_state();
    std::vector<std::string> args(argv, argv + argc);
    return ferlix::shell::run_shell(std::move(args), ferlix::fw::make_default_backend());
}
