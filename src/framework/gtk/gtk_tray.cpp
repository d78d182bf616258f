#include "framework/gtk/gtk_tray.h"

#include "framework/gtk/callback_guard.h"
#include "framework/gtk/gtk_menu_item.h"

#include <cstdlib>
#include <system_error>

namespace ferlix::fw::gtk {

namespace {

Result<std::filesystem::path> make_private_dir(const std::string& id)
{
    // g_get_user_runtime_dir() is $XDG_RUNTIME_DIR, or the user's cache
    // directory when it is unset; mkdtemp makes the directory 0700.
    std::string name;
    for (const char c : id)
        name += ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) ? c : '-';
    auto pattern = (std::filesystem::path(g_get_user_runtime_dir()) / ("ferlix-" + name + "-XXXXXX")).string();
    std::error_code ec;
    std::filesystem::create_directories(g_get_user_runtime_dir(), ec);
    if (!mkdtemp(pattern.data()))
        return fail("cannot create the tray icon's directory in " + std::string(g_get_user_runtime_dir()));
    return std::filesystem::path(pattern);
}

Result<> write_png(const Icon& icon, const std::filesystem::path& path)
{
    const auto width = static_cast<std::size_t>(icon.width);
    const auto height = static_cast<std::size_t>(icon.height);
    if (width == 0 || height == 0 || icon.rgba.size() != width * height * 4)
        return fail("the tray icon is not a " + std::to_string(width) + " x " + std::to_string(height) + " RGBA image");
    auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
        static_cast<int>(width), static_cast<int>(height), static_cast<int>(width * 4), nullptr, nullptr));
    GErrorPtr error;
    if (!gdk_pixbuf_save(pixbuf.get(), path.c_str(), "png", error.out(), nullptr))
        return fail("cannot write the tray icon: " + error.message());
    return {};
}

} // namespace

Result<std::unique_ptr<GtkTray>> GtkTray::create(TraySpec desc)
{
    // `menu_on_left_click` needs no work and cannot be turned off: see the
    // header.
    std::unique_ptr<GtkTray> tray(new GtkTray);
    std::vector<GtkMenuItemBackend*> items;
    for (auto* item : desc.menu) {
        auto* gtk_item = dynamic_cast<GtkMenuItemBackend*>(item);
        if (!gtk_item)
            return fail("a tray menu item was not made by this backend");
        if (gtk_widget_get_parent(gtk_item->widget()))
            return fail("menu item " + gtk_item->id() + " is already in a menu");
        items.push_back(gtk_item);
    }

    auto dir = make_private_dir(desc.id);
    if (!dir)
        return fail(dir.error());
    tray->m_icon_dir = *dir;
    // The icon goes by its absolute file path rather than a name in a theme
    // path of our own: the library's fallback status icon reads past the end
    // of the theme search path when one is set, and no theme can shadow a path.
    const std::string icon_path = (*dir / (dir->filename().string() + ".png")).string();
    if (auto written = write_png(desc.icon, icon_path); !written)
        return fail(written.error());

    tray->m_menu = GObjectPtr<GtkWidget>::ref_sink(gtk_menu_new());
    for (auto* item : items) {
        gtk_menu_shell_append(GTK_MENU_SHELL(tray->m_menu.get()), item->widget());
        tray->m_items.push_back(item);
        if (item->kind() != MenuItemKind::Separator)
            item->set_on_activate([raw = tray.get(), id = item->id()] {
                // A copy: the handler may release the tray, and with it itself.
                if (auto handler = raw->m_on_menu_event)
                    handler(id);
            });
    }
    tray->m_on_menu_event = std::move(desc.on_menu_event);

    tray->m_indicator = GObjectPtr<AppIndicator>::adopt(
        app_indicator_new(desc.id.c_str(), icon_path.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
    if (!tray->m_indicator)
        return fail("cannot create the tray icon");
    // The title is what hosts and the fallback status icon show as tooltip.
    app_indicator_set_title(tray->m_indicator.get(), desc.tooltip.c_str());
    app_indicator_set_icon_full(tray->m_indicator.get(), icon_path.c_str(), desc.tooltip.c_str());
    app_indicator_set_menu(tray->m_indicator.get(), GTK_MENU(tray->m_menu.get()));
    app_indicator_set_status(tray->m_indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
    return tray;
}

GtkTray::~GtkTray()
{
    // The items outlive the tray (their handles are shared): take them out
    // of the menu, so destroying the menu leaves them whole.
    for (auto* item : m_items) {
        item->set_on_activate({});
        if (m_menu && gtk_widget_get_parent(item->widget()) == m_menu.get())
            gtk_container_remove(GTK_CONTAINER(m_menu.get()), item->widget());
    }
    if (m_indicator)
        app_indicator_set_status(m_indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
    m_indicator.reset();
    if (m_menu)
        gtk_widget_destroy(m_menu.get());
    m_menu.reset();
    if (!m_icon_dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_icon_dir, ec);
    }
}

} // namespace ferlix::fw::gtk
