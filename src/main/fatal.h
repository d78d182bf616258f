#pragma once
// Failures the shell does not handle end the whole process at once, from
// whichever thread: the message goes to standard error, nothing is cleaned
// up, and a running Host is left to the next start's leftover-Host check.

#include "base/error.h"

#include <string_view>

namespace ferlix::shell {

[[noreturn]] void fatal(std::string_view message);

// A thread the shell needs could not be created.
void require_thread(const Result<>& started);

} // namespace ferlix::shell
