/*
 * Joins and splits path text by characters alone, without asking the file system, so both rule
 * sets work on either platform. The list joins refuse entries their format cannot express;
 * splitting a joined list therefore gives the same entries back, except that an empty list returns
 * as one empty entry.
 */
#include "platform/path_list.h"

#include <utility>

namespace ferlix::platform {

std::string windows_join(std::string_view first, std::string_view second)
{
    std::string joined(first);
    // "C:" plus "x" must stay "C:x", which is relative to the drive's current directory; "C:\x"
    // would start at its root.
    const bool bare_drive = first.size() == 2 && first[1] == ':'
        && ((first[0] >= 'A' && first[0] <= 'Z') || (first[0] >= 'a' && first[0] <= 'z'));
    if (!first.empty() && first.back() != '\\' && first.back() != '/' && !bare_drive)
        joined += '\\';
    joined += second;
    return joined;
}

std::vector<std::string> split_windows_path_list(std::string_view text)
{
    std::vector<std::string> entries;
    std::string current;
    bool quoted = false;
    for (const char c : text) {
        if (c == '"')
            quoted = !quoted;
        else if (c == ';' && !quoted)
            entries.push_back(std::exchange(current, {}));
        else
            current += c;
    }
    // No separator follows the last entry, so it is added here; empty text thus yields one empty
    // entry.
    entries.push_back(std::move(current));
    return entries;
}

std::optional<std::string> join_windows_path_list(const std::vector<std::string>& entries)
{
    std::string joined;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& entry = entries[i];
        // The split drops every double quote and knows no escape for it.
        if (entry.find('"') != std::string::npos)
            return std::nullopt;
        if (i > 0)
            joined += ';';
        if (entry.find(';') != std::string::npos)
            joined += '"' + entry + '"';
        else
            joined += entry;
    }
    return joined;
}

std::vector<std::string> split_posix_path_list(std::string_view text)
{
    std::vector<std::string> entries;
    for (;;) {
        // "a::b" gives "a", "" and "b".
        const auto colon = text.find(':');
        entries.emplace_back(text.substr(0, colon));
        if (colon == std::string_view::npos)
            return entries;
        text.remove_prefix(colon + 1);
    }
}

std::optional<std::string> join_posix_path_list(const std::vector<std::string>& entries)
{
    std::string joined;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // There is no quoting here that could protect a colon.
        if (entries[i].find(':') != std::string::npos)
            return std::nullopt;
        if (i > 0)
            joined += ':';
        joined += entries[i];
    }
    return joined;
}

} // namespace ferlix::platform
