#include "platform/error_text.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace ferlix::platform {

std::string system_error_text(int code)
{
    char buffer[256];
    // The GNU strerror_r may return a static string instead of filling the buffer.
    std::string message = ::strerror_r(code, buffer, sizeof buffer);
    while (!message.empty() && std::strchr(" \t\r\n", message.back()))
        message.pop_back();
    return message + " (os error " + std::to_string(code) + ")";
}

Error system_error(int code)
{
    return Error(system_error_text(code), code);
}

Error last_system_error()
{
    return system_error(errno);
}

} // namespace ferlix::platform
