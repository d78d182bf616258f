/*
 * Writes and reads the text of desktop entry files, where a command line carries two layers of
 * escaping. For writing, exec_command quotes the arguments and escape_value then encodes the
 * result as a key's value. For reading, read_desktop_entry returns raw values, unescape_value
 * removes the outer layer and split_exec the inner one. These functions do not chain the steps
 * themselves, so the caller must keep that order.
 */
#include "plugins/autostart/desktop_entry.h"

#include "base/json_string.h"

namespace ferlix::plugins {

namespace {

bool is_reserved(char c)
{
    constexpr std::string_view RESERVED = " \t\n\"'\\><~|&;$*?#()`";
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would count
    // as control characters. The percent sign is not listed, as quote_arg doubles it with or
    // without quotes.
    return RESERVED.find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

std::string quote_arg(std::string_view arg, bool always)
{
    // An empty argument needs its quotes, or it would vanish between two blanks. For example, a
    // b$c becomes "a b\$c", while 50% becomes 50%% without quotes.
    bool quote = always || arg.empty();
    for (const char c : arg)
        quote = quote || is_reserved(c);
    std::string out;
    if (quote)
        out.push_back('"');
    for (const char c : arg) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            out.push_back('\\');
        if (c == '%')
            out.push_back('%');
        out.push_back(c);
    }
    if (quote)
        out.push_back('"');
    return out;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    // The carriage return is cut only at the end, which lets lines ending in CRLF through.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

} // namespace

// Only a blank at either end becomes \s, so " a b" turns into "\sa b". Control characters without
// an escape of their own are an error rather than being dropped.
Result<std::string> escape_value(std::string_view text)
{
    if (!is_valid_utf8(text))
        return fail("the text is not valid UTF-8");
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        // Readers drop blanks at either end of a value.
        case ' ': out += i == 0 || i + 1 == text.size() ? "\\s" : " "; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                return fail("the text holds a control character");
            out.push_back(c);
        }
    }
    return out;
}

std::string unescape_value(std::string_view value)
{
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A lone backslash at the very end has no partner and is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out.push_back(value[i]);
            continue;
        }
        switch (value[i + 1]) {
        case 's': out.push_back(' '); break;
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case 'r': out.push_back('\r'); break;
        case '\\': out.push_back('\\'); break;
        default: out.append(value.substr(i, 2)); break;
        }
        // Skips the second half of the pair, so that an escaped backslash followed by n yields a
        // backslash and an n, not a line break.
        ++i;
    }
    return out;
}

std::string exec_command(std::string_view program, std::span<const std::string> args)
{
    std::string command = quote_arg(program, true);
    for (const auto& arg : args) {
        command.push_back(' ');
        command += quote_arg(arg, false);
    }
    return command;
}

Result<std::vector<std::string>> split_exec(std::string_view command)
{
    std::vector<std::string> args;
    std::string current;
    // Tells an empty quoted argument from no argument at all: "" yields an empty string, a run of
    // blanks yields nothing.
    bool in_arg = false;
    bool quoted = false;
    for (std::size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        const bool percent_pair = c == '%' && i + 1 < command.size() && command[i + 1] == '%';
        if (quoted) {
            // Inside quotes a backslash escapes just these four characters and is otherwise kept.
            // An escaped quote is consumed here as a pair, so it does not end the quoted part.
            const bool escape = c == '\\' && i + 1 < command.size()
                && std::string_view("\"`$\\").find(command[i + 1]) != std::string_view::npos;
            if (c == '"')
                quoted = false;
            else if (escape || percent_pair)
                current.push_back(command[++i]);
            else
                current.push_back(c);
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n') {
            if (in_arg)
                args.push_back(std::move(current));
            // The string may have been moved from, and clear puts it back into a known state.
            current.clear();
            in_arg = false;
            continue;
        }
        in_arg = true;
        // A quote may open in the middle of an argument: a"b c"d gives the single argument ab cd.
        if (c == '"')
            quoted = true;
        else if (percent_pair)
            current.push_back(command[++i]);
        else
            current.push_back(c);
    }
    if (quoted)
        return fail("an Exec argument has no closing quote");
    if (in_arg)
        args.push_back(std::move(current));
    return args;
}

Result<std::map<std::string, std::string, std::less<>>> read_desktop_entry(std::string_view text)
{
    std::map<std::string, std::string, std::less<>> keys;
    bool seen_group = false;
    bool in_group = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        // A last line without a line break consumes all the remaining text, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']')
                return fail("a group header is malformed");
            in_group = line == "[Desktop Entry]";
            if (in_group && seen_group)
                return fail("the group Desktop Entry repeats");
            seen_group = seen_group || in_group;
            continue;
        }
        if (!in_group)
            continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            return fail("a line of the group Desktop Entry is no key");
        const std::string_view key = trim(line.substr(0, equals));
        if (key.empty())
            return fail("a line of the group Desktop Entry has no key");
        // Localized keys such as Name[de] are passed over and so do not clash with Name.
        if (key.find('[') != std::string_view::npos)
            continue;
        // The split is at the first equals sign, so a value may contain more of them. Blanks
        // written as \s survive the trim because the value is still escaped.
        if (!keys.emplace(std::string(key), std::string(trim(line.substr(equals + 1)))).second)
            return fail("the key " + std::string(key) + " repeats");
    }
    if (!seen_group)
        return fail("the group Desktop Entry is missing");
    return keys;
}

} // namespace ferlix::plugins
