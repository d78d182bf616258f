/*
 * Works on the text alone, without decoding or normalising, to choose the address a window opens
 * and to tell a move within a page from a load.
 */
#include "framework/gtk/app_url.h"

namespace ferlix::fw::gtk {

namespace {

bool is_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

bool has_url_scheme(std::string_view url)
{
    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then ":".
    if (url.empty() || !is_alpha(url.front()))
        return false;
    for (std::size_t i = 1; i < url.size(); ++i) {
        const char c = url[i];
        if (c == ':')
            return true;
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    // No colon was found: "index.html" passes every character test but is still a path.
    return false;
}

std::string window_start_url(std::string_view url)
{
    if (has_url_scheme(url))
        return std::string(url);
    while (!url.empty() && url.front() == '/')
        url.remove_prefix(1);
    return std::string(APP_ORIGIN) + "/" + std::string(url);
}

bool same_document(std::string_view current, std::string_view target)
{
    const auto hash = target.find('#');
    // Without a fragment, even a target equal to the current address counts as a load.
    if (hash == std::string_view::npos)
        return false;
    // If current has no '#', find returns npos and substr keeps it whole.
    return current.substr(0, current.find('#')) == target.substr(0, hash);
}

} // namespace ferlix::fw::gtk
