#pragma once
// A menu item, check item or separator as a GTK widget of our own reference,
// so an item that is in no menu stays alive as long as its handle. Changing
// the check mark from code does not count as an activation.

#include "framework/backend.h"
#include "framework/gtk/gobject_ptr.h"

#include <functional>
#include <gtk/gtk.h>

namespace ferlix::fw::gtk {

class GtkMenuItemBackend final : public MenuItemBackend {
public:
    explicit GtkMenuItemBackend(const MenuItemSpec& desc);
    ~GtkMenuItemBackend() override;

    Result<> set_text(const std::string& text) override;
    Result<> set_enabled(bool enabled) override;
    Result<> set_checked(bool checked) override;
    std::string text() const override;
    bool is_enabled() const override;
    bool is_checked() const override;

    const std::string& id() const { return m_id; }
    MenuItemKind kind() const { return m_kind; }
    GtkWidget* widget() const { return m_widget.get(); }

    // Called on the main thread when the user activates the item; empty
    // clears it.
    void set_on_activate(std::function<void()> handler) { m_on_activate = std::move(handler); }

private:
    static void on_activate(GtkMenuItem*, gpointer self);

    std::string m_id;
    MenuItemKind m_kind;
    std::string m_text; // a separator shows none, but keeps what it was given
    std::function<void()> m_on_activate;
    GObjectPtr<GtkWidget> m_widget;
    SignalConnection m_activate;
};

} // namespace ferlix::fw::gtk
