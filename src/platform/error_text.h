#pragma once
// System error texts: the system's message for the code, trailing white space
// removed, then " (os error {code})".

#include "base/error.h"

#include <string>

namespace ferlix::platform {

std::string system_error_text(int code);

// An Error carrying system_error_text(code) and the code.
Error system_error(int code);

// system_error for the calling thread's last error (errno on POSIX).
Error last_system_error();

} // namespace ferlix::platform
