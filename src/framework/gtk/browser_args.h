#pragma once
// The extra web-view switches of a window (`additional_browser_args`), as far
// as WebKitGTK has an equivalent. Portable: no toolkit types.

#include <string>
#include <string_view>
#include <vector>

namespace ferlix::fw::gtk {

struct WebViewSwitches {
    // "--autoplay-policy=no-user-gesture-required": media may play without a
    // user gesture.
    bool autoplay_without_gesture { false };
    // "--enable-media-stream": media streams and media source extensions.
    bool media_stream { false };
    // Switches with no WebKit equivalent, in the order given.
    std::vector<std::string> ignored;
};

// Splits the switch text at white space and maps each switch.
WebViewSwitches parse_web_view_switches(std::string_view args);

} // namespace ferlix::fw::gtk
