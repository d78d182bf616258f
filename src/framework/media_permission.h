#pragma once
// Which pages may ask for the microphone and the camera, and what the user is
// asked. A page may ask when the capability grants it commands in the window
// (the application's own pages and the Host's loopback pages); every other
// page, and every screen capture, is denied without asking. Portable: the
// backend shows the prompt and carries out the answer.

#include "framework/acl.h"

#include <string>
#include <string_view>

namespace ferlix::fw {

// The devices a page's media request is for.
struct MediaRequest {
    bool audio { false };
    bool video { false };
    bool display { false };
};

enum class MediaDecision { Ask, Deny };

// `page_uri` is the URI of the document that made the request.
MediaDecision decide_media_request(const Grants& grants, std::string_view window_label, std::string_view webview_label,
    std::string_view page_uri, const MediaRequest& request);

// The prompt's text, naming the page's origin and the devices, e.g.
// "http://127.0.0.1:41739 想要使用你的麦克风和摄像头。".
std::string media_prompt_text(std::string_view page_uri, const MediaRequest& request);

inline constexpr std::string_view MEDIA_ALLOW_TEXT = "允许";
inline constexpr std::string_view MEDIA_DENY_TEXT = "拒绝";

} // namespace ferlix::fw
