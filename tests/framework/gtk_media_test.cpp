// Microphone and camera requests of pages in the real window, on WebKit's
// mock capture devices: a Host page on loopback gets a prompt modal to the
// window naming its origin, and its answer decides; a page of another origin
// is denied without one.

#include "page_test_support.h"

#include "framework/media_permission.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

namespace ferlix::test {
namespace {

using fw::App;
using nlohmann::json;

// What a test sees of an open prompt.
struct Prompt {
    // Copied out on the main thread, so a test can compare these after the dialog itself is gone.
    std::string text;
    std::string title;
    bool modal { false };
    std::string deny_button;
    std::string allow_button;
    // GTK's predefined response ids are negative, so the initial 0 matches neither
    // GTK_RESPONSE_REJECT nor GTK_RESPONSE_ACCEPT.
    int default_response { 0 };
};

// Null when there is no main view. It reads GTK widgets, so it belongs on the main thread, where
// open_prompts calls it.
GtkWindow* main_window(const App& app)
{
    auto* view = main_view(app);
    return view ? GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))) : nullptr;
}

// The visible dialogs that belong to the main window. Main thread.
std::vector<GtkDialog*> open_prompts(const App& app)
{
    std::vector<GtkDialog*> out;
    auto* parent = main_window(app);
    // The caller owns the list but not the windows in it. No reference is taken here, so the
    // pointers returned are good only within the same main-thread call.
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        // The type check drops other toplevels, such as the main window. The visibility check
        // leaves out a dialog that is hidden but not yet destroyed.
        if (GTK_IS_MESSAGE_DIALOG(window) && gtk_window_get_transient_for(window) == parent
            && gtk_widget_get_visible(GTK_WIDGET(window)))
            out.push_back(GTK_DIALOG(window));
    }
    g_list_free(toplevels);
    return out;
}

// An empty string stands for a missing button as well as an unlabelled one, so a comparison with
// the expected label fails instead of dereferencing null.
std::string label_of(GtkDialog* dialog, int response)
{
    auto* button = gtk_dialog_get_widget_for_response(dialog, response);
    const char* label = button ? gtk_button_get_label(GTK_BUTTON(button)) : nullptr;
    return label ? label : "";
}

// Waits for the one prompt of the window and describes it.
std::optional<Prompt> wait_for_prompt(const App& app)
{
    std::optional<Prompt> prompt;
    // Each poll is a main-thread call of its own, so GTK can bring up the dialog between polls. A
    // call that yields no value counts as not yet shown.
    const bool shown = wait_for([&] {
        return on_main(app, [&] {
            const auto prompts = open_prompts(app);
            // Two prompts at once are no more accepted than none: the wait goes on until just one
            // is open or it gives up.
            if (prompts.size() != 1)
                return false;
            auto* dialog = prompts.front();
            gchar* text = nullptr;
            // g_object_get hands out a copy of the string, freed below once the Prompt holds its
            // own. The title belongs to the window and must not be freed.
            g_object_get(dialog, "text", &text, nullptr);
            const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
            prompt = Prompt {
                .text = text ? text : "",
                .title = title ? title : "",
                .modal = gtk_window_get_modal(GTK_WINDOW(dialog)) != FALSE,
                .deny_button = label_of(dialog, GTK_RESPONSE_REJECT),
                .allow_button = label_of(dialog, GTK_RESPONSE_ACCEPT),
                .default_response
                = gtk_dialog_get_response_for_widget(dialog, gtk_window_get_default_widget(GTK_WINDOW(dialog))),
            };
            g_free(text);
            return true;
        }).value_or(false);
    });
    // ASSERT needs a void function, so the failure is recorded here and the empty result lets the
    // caller stop.
    EXPECT_TRUE(shown) << "no prompt came up";
    return shown ? prompt : std::nullopt;
}

enum class Answer { Allow, Deny, Close };

// Answers the open prompt as a user would: a button, or the window's close.
void answer_prompt(const App& app, Answer answer)
{
    // Looks the dialog up again, because wait_for_prompt saw it in an earlier main-thread call and
    // it may be gone by now.
    ASSERT_TRUE(on_main(app, [&] {
        const auto prompts = open_prompts(app);
        if (prompts.size() != 1)
            return false;
        auto* dialog = prompts.front();
        if (answer == Answer::Close) {
            // GTK delivers the close through the main loop, so the dialog can still be up when
            // this returns.
            gtk_window_close(GTK_WINDOW(dialog));
            return true;
        }
        auto* button = gtk_dialog_get_widget_for_response(
            dialog, answer == Answer::Allow ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_REJECT);
        if (!button)
            return false;
        gtk_button_clicked(GTK_BUTTON(button));
        return true;
    }).value_or(false));
}

// A call that yields no value reads as false, so a failed look is not taken for an absent prompt.
bool no_prompt(const App& app)
{
    return on_main(app, [&] { return open_prompts(app).empty(); }).value_or(false);
}

// Starts a request in the page; its outcome is kept in `slot` for `outcome`.
void request_media(const App& app, const std::string& constraints, const std::string& method = "getUserMedia",
    const std::string& slot = "mediaOutcome")
{
    // Returns true without awaiting the promise: the request may settle only after the test
    // answers the prompt, so waiting here would hold up that answer. The promise sits on `window`
    // to outlive this script. Both handlers give a plain object, since a stream could not travel
    // back as JSON.
    const auto started
        = in_page(app, "window." + slot + " = navigator.mediaDevices." + method + "(" + constraints + R"js().then(
    (stream) => ({ ok: true, audio: stream.getAudioTracks().length, video: stream.getVideoTracks().length }),
    (error) => ({ ok: false, error: error.name }));
  return true;)js");
    ASSERT_EQ(started, json(true));
}

// Waits for the request to settle, so a prompt that is up must be answered first. A missing result
// becomes a JSON null, which equals none of the expected outcomes.
json outcome(const App& app, const std::string& slot = "mediaOutcome")
{
    return in_page(app, "return await window." + slot + ";").value_or(json());
}

// Refusing, closing the prompt and a denial without one look alike to the page, so the tests also
// check whether a prompt was up.
const json NOT_ALLOWED { { "ok", false }, { "error", "NotAllowedError" } };

// The tests share an order: splash loaded, mock devices on, a fresh document, and only then a
// request.
class MediaPromptTest : public RealAppTest {
protected:
    // Each case in a document of its own: WebKit remembers answers for the
    // document that got them.
    static bool open_fresh(const App& app, const std::string& url)
    {
        // Shared by the tests of one run, so no number comes twice. On the first call, a URL
        // ending in ?token=3f9a0c gets &n=1; one without a query would get ?n=1.
        static int count = 0;
        return open(app, url + (url.find('?') == std::string::npos ? "?" : "&") + "n=" + std::to_string(++count));
    }

    static void use_mock_devices(const App& app)
    {
        ASSERT_TRUE(on_main(app, [&] {
            auto* view = main_view(app);
            if (!view)
                return false;
            webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(view), TRUE);
            return true;
        }).value_or(false));
    }
};

TEST_F(MediaPromptTest, AHostPageIsAskedAndTheAnswerDecides)
{
    PageServer server({ "--http", "127.0.0.1" });
    const auto chat = server.url("http", "127.0.0.1", "/ferlix/chat?token=3f9a0c");
    ASSERT_TRUE(chat) << server.failures();
    const std::string origin = "http://127.0.0.1:" + std::to_string(server.port("http", "127.0.0.1"));

    run_app([&](const App& app) {
        ASSERT_TRUE(page_loaded(app, SPLASH)) << url_of(app);
        use_mock_devices(app);

        struct Case {
            std::string constraints;
            std::string devices;
            Answer answer;
            json outcome;
        };
        // Asking for both devices gives one prompt whose text joins the two names. The last two
        // rows reach the same error by different ways: the refusing button and closing the dialog.
        const std::vector<Case> cases {
            { "{ audio: true }", "麦克风", Answer::Allow, { { "ok", true }, { "audio", 1 }, { "video", 0 } } },
            { "{ video: true }", "摄像头", Answer::Allow, { { "ok", true }, { "audio", 0 }, { "video", 1 } } },
            { "{ audio: true, video: true }", "麦克风和摄像头", Answer::Deny, NOT_ALLOWED },
            { "{ audio: true }", "麦克风", Answer::Close, NOT_ALLOWED },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.constraints);
            // An ASSERT in this lambda leaves the whole lambda, so a failed step skips the
            // remaining cases.
            ASSERT_TRUE(open_fresh(app, *chat));
            request_media(app, c.constraints);
            const auto prompt = wait_for_prompt(app);
            ASSERT_TRUE(prompt);
            // The origin alone: the sign-in token in the URL stays out.
            EXPECT_EQ(prompt->text, origin + " 想要使用你的" + c.devices + "。");
            EXPECT_EQ(prompt->title, "Ferlix");
            EXPECT_TRUE(prompt->modal);
            EXPECT_EQ(prompt->allow_button, "允许");
            EXPECT_EQ(prompt->deny_button, "拒绝");
            // Pressing Enter without reading must refuse.
            EXPECT_EQ(prompt->default_response, GTK_RESPONSE_REJECT);
            answer_prompt(app, c.answer);
            EXPECT_EQ(outcome(app), c.outcome);
            EXPECT_TRUE(no_prompt(app));
        }
        // The last case closed a window: that must take the prompt alone and leave the main window
        // up.
        EXPECT_TRUE(is_visible(app));
    });
}

TEST_F(MediaPromptTest, OtherPagesAndScreenCaptureAreDeniedWithoutAPrompt)
{
    PageServer server({ "--http", "127.0.0.1", "--http", "127.0.0.2" });
    const auto chat = server.url("http", "127.0.0.1", "/ferlix/chat");
    const auto other = server.url("http", "127.0.0.2", "/");
    ASSERT_TRUE(chat && other) << server.failures();

    run_app([&](const App& app) {
        ASSERT_TRUE(page_loaded(app, SPLASH)) << url_of(app);
        use_mock_devices(app);

        // All of 127.0.0.0/8 is loopback, so WebKit lets the page ask: the
        // denial is the shell's own.
        ASSERT_TRUE(open_fresh(app, *other));
        // Without these the request would fail before any permission was asked, and the denial
        // below would prove nothing.
        ASSERT_EQ(in_page(app, "return window.isSecureContext && !!navigator.mediaDevices;"), json(true));
        request_media(app, "{ audio: true }");
        EXPECT_EQ(outcome(app), NOT_ALLOWED);
        // Checked once the outcome is in: any earlier, a prompt might merely not have come up yet.
        EXPECT_TRUE(no_prompt(app));

        ASSERT_TRUE(open_fresh(app, *chat));
        // If the function were absent, the script would throw and the test would not reach the
        // permission decision.
        ASSERT_EQ(in_page(app, "return typeof navigator.mediaDevices.getDisplayMedia;"), json("function"));
        request_media(app, "{ video: true }", "getDisplayMedia");
        EXPECT_EQ(outcome(app), NOT_ALLOWED);
        EXPECT_TRUE(no_prompt(app));
    });
}

TEST_F(MediaPromptTest, RequestsAreAskedOneAtATime)
{
    PageServer server({ "--http", "127.0.0.1" });
    const auto chat = server.url("http", "127.0.0.1", "/ferlix/chat");
    ASSERT_TRUE(chat) << server.failures();

    run_app([&](const App& app) {
        ASSERT_TRUE(page_loaded(app, SPLASH)) << url_of(app);
        use_mock_devices(app);
        ASSERT_TRUE(open_fresh(app, *chat));
        request_media(app, "{ audio: true }");
        ASSERT_TRUE(wait_for_prompt(app));
        // WebKit holds the second request back until the first is answered.
        request_media(app, "{ video: true }", "getUserMedia", "secondOutcome");
        // answer_prompt fails unless exactly one prompt is open, so this also shows that the
        // second request has not put up its own.
        answer_prompt(app, Answer::Allow);
        EXPECT_EQ(outcome(app), (json { { "ok", true }, { "audio", 1 }, { "video", 0 } }));
        const auto second = wait_for_prompt(app);
        ASSERT_TRUE(second);
        // The camera's name tells this prompt from the microphone one, which could otherwise still
        // be on its way out.
        EXPECT_NE(second->text.find("摄像头"), std::string::npos) << second->text;
        answer_prompt(app, Answer::Deny);
        // Allowing the microphone must not carry over to the camera. The separate slot keeps both
        // promises readable.
        EXPECT_EQ(outcome(app, "secondOutcome"), NOT_ALLOWED);
        EXPECT_TRUE(no_prompt(app));
    });
}

TEST_F(MediaPromptTest, APromptGoesWithTheDocumentThatAsked)
{
    PageServer server({ "--http", "127.0.0.1", "--http", "127.0.0.2" });
    const auto chat = server.url("http", "127.0.0.1", "/ferlix/chat");
    const auto other = server.url("http", "127.0.0.2", "/");
    ASSERT_TRUE(chat && other) << server.failures();

    run_app([&](const App& app) {
        ASSERT_TRUE(page_loaded(app, SPLASH)) << url_of(app);
        use_mock_devices(app);
        ASSERT_TRUE(open_fresh(app, *chat));
        request_media(app, "{ audio: true }");
        ASSERT_TRUE(wait_for_prompt(app));
        // The window moves on to a page of another origin while the prompt
        // is up: the prompt closes and grants nothing.
        ASSERT_TRUE(open_fresh(app, *other));
        // Polled, since the prompt may close a little after the new page has loaded. The outcome
        // cannot be read here: its slot went with the old document.
        EXPECT_TRUE(wait_for([&] { return no_prompt(app); }));
    });
}

} // namespace
} // namespace ferlix::test
