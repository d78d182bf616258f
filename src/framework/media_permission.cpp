#include "framework/media_permission.h"

namespace ferlix::fw {

namespace {

bool covered_by_grants(
    const Grants& grants, std::string_view window_label, std::string_view webview_label, const PageContext& page)
{
    for (const auto& [key, entries] : grants.allowed)
        if (check_command(grants, key, window_label, webview_label, page) == Decision::Allowed)
            return true;
    return false;
}

// The origin as a person reads it; the application's own scheme has no
// origin of its own in the URL Standard, so its scheme and host stand in.
std::string origin_text(std::string_view page_uri)
{
    const auto url = Url::parse(page_uri);
    if (!url)
        return {};
    auto origin = url->origin();
    if (origin == "null")
        return url->scheme() + "://" + url->host();
    return origin;
}

} // namespace

MediaDecision decide_media_request(const Grants& grants, std::string_view window_label, std::string_view webview_label,
    std::string_view page_uri, const MediaRequest& request)
{
    if (request.display || (!request.audio && !request.video))
        return MediaDecision::Deny;
    if (!covered_by_grants(grants, window_label, webview_label, page_context_of(page_uri)))
        return MediaDecision::Deny;
    return MediaDecision::Ask;
}

std::string media_prompt_text(std::string_view page_uri, const MediaRequest& request)
{
    std::string devices;
    if (request.audio && request.video)
        devices = "麦克风和摄像头";
    else if (request.video)
        devices = "摄像头";
    else
        devices = "麦克风";
    return origin_text(page_uri) + " 想要使用你的" + devices + "。";
}

} // namespace ferlix::fw
