#pragma once
// The tray icon: an Ayatana AppIndicator, which shows a StatusNotifier item
// where a host for one runs and falls back to an XEmbed status icon elsewhere.
// AppIndicator takes icons by name, so the RGBA icon is written as a PNG into
// a private runtime directory that goes with the tray; the directories of
// trays whose process has ended are cleared when a tray is made.
//
// On a left click the fallback status icon pops up the menu; a StatusNotifier
// host shows the menu on its own terms (most on a left click). AppIndicator
// has no activation of its own, so a tray whose menu stays shut on a left
// click cannot be had: `menu_on_left_click` false has no effect.
//
// The icon is shown while a StatusNotifier host is registered with the
// watcher that took the item, or while an XEmbed tray embeds the fallback.
// A watcher whose hosts cannot be asked counts as showing it.

#include "framework/backend.h"
#include "framework/gtk/gobject_ptr.h"

#include <filesystem>
#include <libayatana-appindicator/app-indicator.h>
#include <memory>
#include <vector>

namespace ferlix::fw::gtk {

class GtkMenuItemBackend;
struct TrayHosts;

// The tray directories ("ferlix-tray-*") in `runtime_dir` that no live
// process holds and that belong to this user are removed; others are left.
void remove_stale_tray_dirs(const std::filesystem::path& runtime_dir);

class GtkTray final : public TrayBackend {
public:
    static Result<std::unique_ptr<GtkTray>> create(TraySpec desc);
    ~GtkTray() override;
    GtkTray(const GtkTray&) = delete;
    GtkTray& operator=(const GtkTray&) = delete;

    bool is_shown() const override;

private:
    GtkTray() = default;

    std::function<void(const std::string&)> m_on_menu_event;
    std::vector<GtkMenuItemBackend*> m_items;
    std::filesystem::path m_icon_dir;
    // Held locked for the tray's life: a directory nobody locks is stale.
    int m_icon_dir_lock { -1 };
    GObjectPtr<GtkWidget> m_menu;
    GObjectPtr<AppIndicator> m_indicator;
    // What the StatusNotifier watcher says of its hosts.
    std::shared_ptr<TrayHosts> m_hosts;
};

} // namespace ferlix::fw::gtk
