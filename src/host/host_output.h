#pragma once
// Reading the Host's standard output: every line into the web log with the
// sign-in token blanked out, and the first sign-in URL to the waiting thread.

#include "host/sign_in_channel.h"
#include "platform/file.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ferlix::host {

inline constexpr std::size_t PUMP_BUFFER_SIZE = 8192;

// A longer line keeps its first MAX_HOST_LINE bytes; the rest up to its line
// feed is read, checked for UTF-8 and dropped, so an endless line cannot
// exhaust memory. The logged head ends in a note saying how much was cut; a
// sign-in token that runs into the cut is not taken.
inline constexpr std::size_t MAX_HOST_LINE = 1024 * 1024;

// "http://{host}:{port}/?token=", host unchanged.
std::string sign_in_prefix(std::string_view host, std::uint16_t port);

// The line as the web log shows it: everything from the first "?token=" on
// becomes "?token=<redacted>".
std::string redact_host_line(std::string_view line);

// The prefix and the token after its first occurrence in the line (ASCII
// letters, digits, "-" and "_"); none when absent or the token is empty.
std::optional<std::string> find_sign_in_url(std::string_view line, std::string_view prefix);

// The body of a Host's pump thread; owns all four arguments. Ends at the end
// of the output, at a read error, or at the first line that is not UTF-8,
// and then drops the sender, which ends a waiting receiver's wait.
void pump_host_stdout(
    SignInSender sender, const std::filesystem::path& web_log, std::string prefix, platform::File output);

} // namespace ferlix::host
