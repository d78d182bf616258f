#pragma once
// A GtkWindow holding one WebKitWebView, with its own web context and data
// directories. Reports its events through WindowCallbacks; a close request
// that the callback refuses leaves the window as it was.

#include "framework/backend.h"
#include "framework/gtk/gobject_ptr.h"
#include "framework/gtk/media_prompt.h"

#include <gtk/gtk.h>
#include <memory>
#include <vector>
#include <webkit2/webkit2.h>

namespace ferlix::fw::gtk {

class GtkWebViewWindow final : public WindowBackend {
public:
    static Result<std::unique_ptr<GtkWebViewWindow>> create(
        const WindowConfig& config, const Context& context, WindowCallbacks callbacks);
    ~GtkWebViewWindow() override;

    Result<> navigate(const std::string& url) override;
    Result<> eval(const std::string& script) override;
    Result<> show() override;
    Result<> hide() override;
    Result<> unminimize() override;
    Result<> set_focus() override;
    Result<> close() override;

    std::string title() const override;
    bool is_visible() const override;
    bool is_minimized() const override;
    bool is_maximized() const override;
    bool is_fullscreen() const override;
    bool is_focused() const override;
    std::pair<int, int> inner_size() const override;
    double scale_factor() const override;
    std::string current_url() const override;
    std::string start_url() const override;

    // The web view itself, for tests that set up what a page needs.
    WebKitWebView* web_view() const { return WEBKIT_WEB_VIEW(m_view.get()); }

private:
    explicit GtkWebViewWindow(WindowCallbacks callbacks);
    void connect_signals();
    bool report(WindowEventKind kind);
    Result<> alive() const;

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
    static gboolean on_focus_change(GtkWidget*, GdkEventFocus*, gpointer self);
    static void on_scale_change(GObject*, GParamSpec*, gpointer self);
    static void on_theme_change(GObject*, GParamSpec*, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static gboolean on_page_call(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);
    void run_script(const std::string& script);

    WindowCallbacks m_callbacks;
    GObjectPtr<WebKitWebContext> m_web_context;
    GObjectPtr<WebKitUserContentManager> m_content_manager;
    GObjectPtr<GtkWidget> m_window;
    GObjectPtr<GtkWidget> m_view;
    std::unique_ptr<MediaPrompt> m_media_prompt;
    // Declared last: disconnected before the widgets above are released.
    std::vector<SignalConnection> m_signals;
    bool m_destroyed { false };
    bool m_minimized { false };
    // As the window manager last reported them.
    bool m_maximized { false };
    bool m_fullscreen { false };
    bool m_configured { false };
    // Scripts asked for while a page loads wait for it: evaluated earlier,
    // they would run in the document being replaced and be lost. A load
    // counts from the moment it is asked for, and only one that committed
    // a document of its own ends the wait: the load it cancelled finishes
    // first, before the new one starts.
    bool m_loading { true };
    bool m_committed { false };
    std::vector<std::string> m_pending_scripts;
    std::string m_start_url;
    GdkRectangle m_geometry {};
};

} // namespace ferlix::fw::gtk
