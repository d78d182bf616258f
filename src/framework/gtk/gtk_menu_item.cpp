/*
 * Wraps one GTK menu widget, whose kind is fixed at construction and decides which later calls
 * touch it. Clicks travel from GTK's "activate" signal through a guarded static callback to
 * whatever handler is set at that moment, and none is required. Label, sensitivity and check mark
 * are read back from the widget itself; a separator's text comes from the stored copy.
 */
#include "framework/gtk/gtk_menu_item.h"

#include "framework/gtk/callback_guard.h"

namespace ferlix::fw::gtk {

GtkMenuItemBackend::GtkMenuItemBackend(const MenuItemSpec& desc)
    : m_id(desc.id)
    , m_kind(desc.kind)
    , m_text(desc.text)
{
    // Labels are plain text: no mnemonics, no accelerators.
    GtkWidget* widget = nullptr;
    switch (m_kind) {
    case MenuItemKind::Item: widget = gtk_menu_item_new_with_label(desc.text.c_str()); break;
    case MenuItemKind::Check:
        widget = gtk_check_menu_item_new_with_label(desc.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), desc.checked);
        break;
    case MenuItemKind::Separator: widget = gtk_separator_menu_item_new(); break;
    }
    m_widget = GObjectPtr<GtkWidget>::ref_sink(widget);
    gtk_widget_set_sensitive(widget, desc.enabled);
    gtk_widget_show(widget);
    // Connected after the initial check mark is set, so building an item with checked true runs no
    // callback.
    if (m_kind != MenuItemKind::Separator)
        m_activate = connect_signal(widget, "activate", &on_activate, this);
}

GtkMenuItemBackend::~GtkMenuItemBackend()
{
    // Goes first, so nothing during the teardown below can call back into a half-destroyed object.
    m_activate.disconnect();
    if (auto* widget = m_widget.get()) {
        if (auto* parent = gtk_widget_get_parent(widget))
            gtk_container_remove(GTK_CONTAINER(parent), widget);
        gtk_widget_destroy(widget);
    }
}

void GtkMenuItemBackend::on_activate(GtkMenuItem*, gpointer data)
{
    guarded("a menu item's activation", [&] {
        auto* self = static_cast<GtkMenuItemBackend*>(data);
        if (self->m_on_activate) {
            // The handler may replace itself (the tray goes away from it).
            auto handler = self->m_on_activate;
            handler();
        }
    });
}

Result<> GtkMenuItemBackend::set_text(const std::string& text)
{
    m_text = text;
    if (m_kind != MenuItemKind::Separator)
        gtk_menu_item_set_label(GTK_MENU_ITEM(m_widget.get()), text.c_str());
    return {};
}

Result<> GtkMenuItemBackend::set_enabled(bool enabled)
{
    gtk_widget_set_sensitive(m_widget.get(), enabled);
    return {};
}

Result<> GtkMenuItemBackend::set_checked(bool checked)
{
    // Plain items and separators fail here even for false, and the check item cast below depends
    // on this test.
    if (m_kind != MenuItemKind::Check)
        return fail("not a check item");
    // GTK activates a check item whenever its state changes, also from code;
    // that is no choice of the user's, so the handler must not see it.
    const SignalBlock quiet(m_activate);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(m_widget.get()), checked);
    return {};
}

std::string GtkMenuItemBackend::text() const
{
    if (m_kind == MenuItemKind::Separator)
        return m_text;
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(m_widget.get()));
    return label ? label : "";
}

bool GtkMenuItemBackend::is_enabled() const
{
    // The widget's own flag: an insensitive parent menu does not turn this false.
    return gtk_widget_get_sensitive(m_widget.get());
}

bool GtkMenuItemBackend::is_checked() const
{
    // The kind is tested first, so the cast is reached only for a check item; other kinds report
    // false.
    return m_kind == MenuItemKind::Check && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(m_widget.get()));
}

} // namespace ferlix::fw::gtk
