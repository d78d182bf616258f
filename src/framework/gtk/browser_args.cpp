#include "framework/gtk/browser_args.h"

namespace ferlix::fw::gtk {

namespace {

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

WebViewSwitches parse_web_view_switches(std::string_view args)
{
    WebViewSwitches switches;
    std::size_t i = 0;
    while (i < args.size()) {
        while (i < args.size() && is_space(args[i]))
            ++i;
        const std::size_t start = i;
        while (i < args.size() && !is_space(args[i]))
            ++i;
        const std::string_view word = args.substr(start, i - start);
        if (word.empty())
            continue;
        if (word == "--autoplay-policy=no-user-gesture-required")
            switches.autoplay_without_gesture = true;
        else if (word == "--enable-media-stream")
            switches.media_stream = true;
        else
            // Among these, "--enable-features=msWebView2EnableDraggableRegions":
            // WebKitGTK has no `app-region: drag`, so pages cannot mark regions
            // that move the window; the decorations' title bar moves it instead.
            switches.ignored.emplace_back(word);
    }
    return switches;
}

} // namespace ferlix::fw::gtk
