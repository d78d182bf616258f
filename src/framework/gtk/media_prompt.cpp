/*
 * Turns the web view's user media requests into an immediate denial or a dialog, and carries the
 * answer back to WebKit. The permission signal runs handle, which consults m_decide and calls
 * open_prompt only for Ask. The dialog's response, a committed load and the destructor all end in
 * finish, which settles the held request. A set m_request doubles as the mark that a prompt is
 * open.
 */
#include "framework/gtk/media_prompt.h"

#include "framework/gtk/callback_guard.h"

namespace ferlix::fw::gtk {

namespace {

MediaPrompt* self_of(gpointer data)
{
    return static_cast<MediaPrompt*>(data);
}

} // namespace

MediaPrompt::MediaPrompt(GtkWindow* parent, WebKitWebView* view, Decide decide)
    : m_parent(parent)
    , m_decide(std::move(decide))
{
    m_signals.push_back(connect_signal(view, "permission-request", &on_permission_request, this));
    m_signals.push_back(connect_signal(view, "load-changed", &on_load_changed, this));
}

MediaPrompt::~MediaPrompt()
{
    // With the view's signals disconnected first, no new request can open a prompt while finish
    // settles the old one.
    m_signals.clear();
    finish(false);
}

gboolean MediaPrompt::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data)
{
    // After a fault the request is left to WebKit, which denies it.
    return guarded(
        "a permission request", FALSE, [&]() -> gboolean { return self_of(data)->handle(request) ? TRUE : FALSE; });
}

bool MediaPrompt::handle(WebKitPermissionRequest* request)
{
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request))
        return false;
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    const MediaRequest asked {
        .audio = webkit_user_media_permission_is_for_audio_device(media) != FALSE,
        .video = webkit_user_media_permission_is_for_video_device(media) != FALSE,
        .display = webkit_user_media_permission_is_for_display_device(media) != FALSE,
    };
    // While a prompt is open, or with no decision function set, m_decide is not called at all. If
    // a page asks for the microphone and then the camera before the first answer, the second
    // request is denied here.
    if (m_request || !m_decide || m_decide(m_document_uri, asked) != MediaDecision::Ask) {
        webkit_permission_request_deny(request);
        return true;
    }
    open_prompt(request, media_prompt_text(m_document_uri, asked));
    return true;
}

void MediaPrompt::open_prompt(WebKitPermissionRequest* request, const std::string& text)
{
    // The answer comes long after the signal handler has returned, so the request needs a
    // reference of its own until finish.
    m_request = GObjectPtr<WebKitPermissionRequest>::adopt(WEBKIT_PERMISSION_REQUEST(g_object_ref(request)));
    // The text is built from the page's URI, so it goes through "%s": a percent sign in it, as in
    // a%20b, would otherwise be read as a format directive.
    auto* dialog = gtk_message_dialog_new(m_parent,
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_QUESTION,
        GTK_BUTTONS_NONE, "%s", text.c_str());
    m_dialog = GObjectPtr<GtkWidget>::ref_sink(dialog);
    gtk_dialog_add_button(GTK_DIALOG(dialog), std::string(MEDIA_DENY_TEXT).c_str(), GTK_RESPONSE_REJECT);
    gtk_dialog_add_button(GTK_DIALOG(dialog), std::string(MEDIA_ALLOW_TEXT).c_str(), GTK_RESPONSE_ACCEPT);
    // Enter or a stray key press must not grant a device.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
    if (const char* title = gtk_window_get_title(m_parent))
        gtk_window_set_title(GTK_WINDOW(dialog), title);
    // Closing the prompt, by its window button or Escape, answers
    // GTK_RESPONSE_DELETE_EVENT, which denies.
    m_response = connect_signal(dialog, "response", &on_response, this);
    gtk_widget_show(dialog);
}

void MediaPrompt::on_response(GtkDialog*, gint response, gpointer data)
{
    guarded("a media prompt's answer", [&] { self_of(data)->finish(response == GTK_RESPONSE_ACCEPT); });
}

void MediaPrompt::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    guarded("a page load", [&] {
        if (event != WEBKIT_LOAD_COMMITTED)
            return;
        auto* self = self_of(data);
        // The document that asked is gone; its request goes with it.
        self->finish(false);
        const char* uri = webkit_web_view_get_uri(view);
        self->m_document_uri = uri ? uri : "";
    });
}

void MediaPrompt::finish(bool allow)
{
    // Moving the request out leaves m_request empty, so finish may be called with no prompt open,
    // as most commits do.
    if (auto request = std::move(m_request)) {
        if (allow)
            webkit_permission_request_allow(request.get());
        else
            webkit_permission_request_deny(request.get());
    }
    // Disconnected before the dialog is destroyed, so its teardown cannot bring another response
    // into on_response.
    m_response.disconnect();
    if (auto dialog = std::move(m_dialog))
        gtk_widget_destroy(dialog.get());
}

} // namespace ferlix::fw::gtk
