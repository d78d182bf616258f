/*
 * Hands the arguments and a default backend to run_shell, returning its result.
 */
#include "framework/default_backend.h"
#include "main/entry.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    return ferlix::shell::run_shell(std::move(args), ferlix::fw::make_default_backend());
}
