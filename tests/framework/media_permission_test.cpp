// Which pages may ask for the microphone and camera, with the real grant
// table, and what the prompt says.

#include "config/context.h"
#include "framework/media_permission.h"

#include <gtest/gtest.h>

namespace ferlix::fw {
namespace {

constexpr MediaRequest AUDIO { .audio = true };
constexpr MediaRequest VIDEO { .video = true };
constexpr MediaRequest BOTH { .audio = true, .video = true };
constexpr MediaRequest SCREEN { .video = true, .display = true };
constexpr MediaRequest SCREEN_WITH_SOUND { .audio = true, .display = true };
constexpr MediaRequest NOTHING {};

struct DecisionCase {
    std::string_view window;
    std::string_view page;
    MediaRequest request;
    MediaDecision decision;
};

TEST(MediaPermission, PagesTheCapabilityCoversAreAskedAndTheRestDenied)
{
    const auto context = config::generated_context(config::WindowIcon::None);
    const std::vector<DecisionCase> cases {
        { "main", "ferlix://localhost/index.html", AUDIO, MediaDecision::Ask },
        { "main", "http://127.0.0.1:41739/?token=3f9a0c", AUDIO, MediaDecision::Ask },
        { "main", "http://127.0.0.1:41739/ferlix/chat", VIDEO, MediaDecision::Ask },
        { "main", "http://localhost:41739/ferlix/today", BOTH, MediaDecision::Ask },
        // Screen capture, and a request for nothing, are never asked.
        { "main", "http://127.0.0.1:41739/ferlix/chat", SCREEN, MediaDecision::Deny },
        { "main", "http://127.0.0.1:41739/ferlix/chat", SCREEN_WITH_SOUND, MediaDecision::Deny },
        { "main", "http://127.0.0.1:41739/ferlix/chat", NOTHING, MediaDecision::Deny },
        // Pages the capability does not cover.
        { "main", "http://127.0.0.2:41739/", AUDIO, MediaDecision::Deny },
        { "main", "http://192.168.1.5:41739/ferlix/chat", AUDIO, MediaDecision::Deny },
        { "main", "https://127.0.0.1:41739/ferlix/chat", AUDIO, MediaDecision::Deny },
        { "main", "http://[::1]:41739/ferlix/chat", AUDIO, MediaDecision::Deny },
        { "main", "https://example.com/", AUDIO, MediaDecision::Deny },
        { "main", "ferlix://localhost:8080/index.html", AUDIO, MediaDecision::Deny },
        { "main", "about:blank", AUDIO, MediaDecision::Deny },
        { "main", "", AUDIO, MediaDecision::Deny },
        { "settings", "http://127.0.0.1:41739/ferlix/chat", AUDIO, MediaDecision::Deny },
    };
    for (const auto& c : cases)
        EXPECT_EQ(decide_media_request(context.grants, c.window, c.window, c.page, c.request), c.decision)
            << c.window << " " << c.page;
}

struct PromptCase {
    std::string_view page;
    MediaRequest request;
    std::string_view text;
};

TEST(MediaPermission, ThePromptNamesTheOriginAndTheDevices)
{
    const std::vector<PromptCase> cases {
        { "http://127.0.0.1:41739/?token=3f9a0c#x", AUDIO, "http://127.0.0.1:41739 想要使用你的麦克风。" },
        { "http://localhost:41739/ferlix/chat", VIDEO, "http://localhost:41739 想要使用你的摄像头。" },
        { "http://user:secret@127.0.0.1:41739/", BOTH, "http://127.0.0.1:41739 想要使用你的麦克风和摄像头。" },
        { "ferlix://localhost/index.html", AUDIO, "ferlix://localhost 想要使用你的麦克风。" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(media_prompt_text(c.page, c.request), c.text) << c.page;
}

} // namespace
} // namespace ferlix::fw
