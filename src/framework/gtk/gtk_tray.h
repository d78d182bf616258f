#pragma once
// The tray icon: an Ayatana AppIndicator, which shows a StatusNotifier item
// where a host for one runs and falls back to an XEmbed status icon elsewhere.
// AppIndicator takes icons by name, so the RGBA icon is written as a PNG into
// a private runtime directory that goes with the tray.
//
// On a left click the fallback status icon pops up the menu; a StatusNotifier
// host shows the menu on its own terms (most on a left click). AppIndicator
// has no activation of its own, so a tray whose menu stays shut on a left
// click cannot be had: `menu_on_left_click` false has no effect.

#include "framework/backend.h"
#include "framework/gtk/gobject_ptr.h"

#include <filesystem>
#include <libayatana-appindicator/app-indicator.h>
#include <memory>
#include <vector>

namespace ferlix::fw::gtk {

class GtkMenuItemBackend;

class GtkTray final : public TrayBackend {
public:
    static Result<std::unique_ptr<GtkTray>> create(TraySpec desc);
    ~GtkTray() override;

private:
    GtkTray() = default;

    std::function<void(const std::string&)> m_on_menu_event;
    std::vector<GtkMenuItemBackend*> m_items;
    std::filesystem::path m_icon_dir;
    GObjectPtr<GtkWidget> m_menu;
    GObjectPtr<AppIndicator> m_indicator;
};

} // namespace ferlix::fw::gtk
