#pragma once
// A web view's microphone and camera requests, answered as the decision of
// media_permission.h says: a prompt modal to the window (allow or deny; a
// closed prompt denies), or a denial without one. One prompt at a time: a
// request while one is open is denied, and so is the open one when a new
// document replaces the one that asked. Other kinds of permission requests
// are left to WebKit. Main thread only.

#include "framework/gtk/gobject_ptr.h"
#include "framework/media_permission.h"

#include <functional>
#include <gtk/gtk.h>
#include <string>
#include <string_view>
#include <vector>
#include <webkit2/webkit2.h>

namespace ferlix::fw::gtk {

class MediaPrompt {
public:
    using Decide = std::function<MediaDecision(std::string_view page_uri, const MediaRequest& request)>;

    MediaPrompt(GtkWindow* parent, WebKitWebView* view, Decide decide);
    // An open prompt is closed and its request denied.
    ~MediaPrompt();
    MediaPrompt(const MediaPrompt&) = delete;
    MediaPrompt& operator=(const MediaPrompt&) = delete;

private:
    static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static void on_response(GtkDialog*, gint response, gpointer self);
    bool handle(WebKitPermissionRequest* request);
    void open_prompt(WebKitPermissionRequest* request, const std::string& text);
    void finish(bool allow);

    GtkWindow* m_parent;
    Decide m_decide;
    // The URI of the document now in the view, as of its commit: a request
    // comes from that document, even while the view already names the next.
    std::string m_document_uri;
    GObjectPtr<WebKitPermissionRequest> m_request;
    GObjectPtr<GtkWidget> m_dialog;
    SignalConnection m_response;
    std::vector<SignalConnection> m_signals;
};

} // namespace ferlix::fw::gtk
