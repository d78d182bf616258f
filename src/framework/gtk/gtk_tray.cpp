#include "framework/gtk/gtk_tray.h"

#include "framework/gtk/callback_guard.h"
#include "framework/gtk/gtk_menu_item.h"

#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace ferlix::fw::gtk {

namespace {

constexpr std::string_view TRAY_DIR_PREFIX = "ferlix-tray-";

constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr const char* WATCHER_INTERFACE = "org.kde.StatusNotifierWatcher";
constexpr const char* HOST_REGISTERED = "IsStatusNotifierHostRegistered";

// A descriptor of the directory itself, or -1.
int open_dir(const std::filesystem::path& dir)
{
    return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

struct PrivateDir {
    std::filesystem::path path;
    int lock { -1 };
};

Result<PrivateDir> make_private_dir()
{
    // g_get_user_runtime_dir() is $XDG_RUNTIME_DIR, or the user's cache
    // directory when it is unset; mkdtemp makes the directory 0700.
    const std::filesystem::path runtime = g_get_user_runtime_dir();
    std::error_code ec;
    std::filesystem::create_directories(runtime, ec);
    remove_stale_tray_dirs(runtime);
    auto pattern = (runtime / (std::string(TRAY_DIR_PREFIX) + "XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        return fail("cannot create the tray icon's directory in " + runtime.string());
    PrivateDir dir { .path = pattern, .lock = open_dir(pattern) };
    // Without the lock the directory would pass for stale: another start
    // could take it away from under the icon.
    if (dir.lock < 0 || ::flock(dir.lock, LOCK_EX | LOCK_NB) != 0) {
        if (dir.lock >= 0)
            ::close(dir.lock);
        std::filesystem::remove_all(dir.path, ec);
        return fail("cannot lock the tray icon's directory " + dir.path.string());
    }
    return dir;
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

// The XEmbed fallback. The library's own renames its status icon right after
// showing it, which re-creates the icon's window while a resize of the old
// one is still pending; GDK then counts one map too many and reports a
// critical in gdk_window_thaw_toplevel_updates. This one is made whole before
// it is shown, and tells whether a tray embeds it.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

constexpr const char* FALLBACK_KEY = "ferlix-fallback-icon";

GtkStatusIcon* fallback_icon(AppIndicator* indicator)
{
    return static_cast<GtkStatusIcon*>(g_object_get_data(G_OBJECT(indicator), FALLBACK_KEY));
}

void popup_menu(gpointer indicator)
{
    if (auto* menu = app_indicator_get_menu(APP_INDICATOR(indicator)))
        gtk_menu_popup_at_pointer(menu, nullptr);
}

void on_fallback_activate(GtkStatusIcon*, gpointer indicator)
{
    popup_menu(indicator);
}

void on_fallback_popup(GtkStatusIcon*, guint, guint, gpointer indicator)
{
    popup_menu(indicator);
}

void on_indicator_icon(AppIndicator* indicator, gpointer icon)
{
    if (const char* file = app_indicator_get_icon(indicator))
        gtk_status_icon_set_from_file(GTK_STATUS_ICON(icon), file);
}

void on_indicator_status(AppIndicator* indicator, const gchar*, gpointer icon)
{
    gtk_status_icon_set_visible(
        GTK_STATUS_ICON(icon), app_indicator_get_status(indicator) != APP_INDICATOR_STATUS_PASSIVE);
}

GtkStatusIcon* make_fallback(AppIndicator* indicator)
{
    const char* title = app_indicator_get_title(indicator);
    // Construction shows it, with its picture and name already set.
    auto* icon = GTK_STATUS_ICON(g_object_new(GTK_TYPE_STATUS_ICON, "file", app_indicator_get_icon(indicator), "title",
        title, "tooltip-text", title, nullptr));
    g_signal_connect_object(icon, "activate", G_CALLBACK(&on_fallback_activate), indicator, GConnectFlags {});
    g_signal_connect_object(icon, "popup-menu", G_CALLBACK(&on_fallback_popup), indicator, GConnectFlags {});
    g_signal_connect_object(
        indicator, APP_INDICATOR_SIGNAL_NEW_ICON, G_CALLBACK(&on_indicator_icon), icon, GConnectFlags {});
    g_signal_connect_object(
        indicator, APP_INDICATOR_SIGNAL_NEW_STATUS, G_CALLBACK(&on_indicator_status), icon, GConnectFlags {});
    g_object_set_data(G_OBJECT(indicator), FALLBACK_KEY, icon);
    return icon;
}

void drop_fallback(AppIndicator* indicator, GtkStatusIcon* icon)
{
    if (fallback_icon(indicator) == icon)
        g_object_set_data(G_OBJECT(indicator), FALLBACK_KEY, nullptr);
    gtk_status_icon_set_visible(icon, FALSE);
    g_object_unref(icon);
}

G_GNUC_END_IGNORE_DEPRECATIONS

void fallback_indicator_class_init(gpointer klass, gpointer)
{
    auto* indicator_class = static_cast<AppIndicatorClass*>(klass);
    indicator_class->fallback = &make_fallback;
    indicator_class->unfallback = &drop_fallback;
}

GType fallback_indicator_type()
{
    static const GType type = [] {
        // The sizes the library was built with, not what its header shows.
        GTypeQuery parent {};
        g_type_query(APP_INDICATOR_TYPE, &parent);
        return g_type_register_static_simple(APP_INDICATOR_TYPE, "FerlixTrayIndicator", parent.class_size,
            &fallback_indicator_class_init, parent.instance_size, nullptr, GTypeFlags {});
    }();
    return type;
}

} // namespace

// Shared with the D-Bus calls in flight, which find it gone once the tray is.
struct TrayHosts : std::enable_shared_from_this<TrayHosts> {
    std::optional<bool> registered;
    GObjectPtr<GDBusProxy> watcher;
    // Declared last: disconnected before the watcher goes.
    std::vector<SignalConnection> signals;
};

namespace {

std::shared_ptr<TrayHosts> take_hosts(gpointer data)
{
    std::unique_ptr<std::weak_ptr<TrayHosts>> weak(static_cast<std::weak_ptr<TrayHosts>*>(data));
    return weak->lock();
}

void on_hosts_answer(GObject* source, GAsyncResult* result, gpointer data)
{
    auto hosts = take_hosts(data);
    GErrorPtr error;
    GVariant* reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, error.out());
    if (!reply)
        return;
    // Whatever a peer sends back is checked before it is read.
    if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(v)"))) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        if (hosts && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
            hosts->registered = g_variant_get_boolean(value) != FALSE;
        g_variant_unref(value);
    }
    g_variant_unref(reply);
}

// Watchers announce a host coming or going but need not say whether any
// remain, nor keep their properties up to date: the property is asked for.
void ask_hosts(TrayHosts& hosts)
{
    g_dbus_proxy_call(hosts.watcher.get(), "org.freedesktop.DBus.Properties.Get",
        g_variant_new("(ss)", WATCHER_INTERFACE, HOST_REGISTERED), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        &on_hosts_answer, new std::weak_ptr<TrayHosts>(hosts.weak_from_this()));
}

void on_watcher_signal(GDBusProxy*, const gchar*, const gchar* signal, GVariant*, gpointer data)
{
    if (std::string_view(signal).starts_with("StatusNotifierHost"))
        ask_hosts(*static_cast<TrayHosts*>(data));
}

void on_watcher_properties(GDBusProxy* proxy, GVariant*, const gchar* const*, gpointer data)
{
    auto& hosts = *static_cast<TrayHosts*>(data);
    if (GVariant* value = g_dbus_proxy_get_cached_property(proxy, HOST_REGISTERED)) {
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
            hosts.registered = g_variant_get_boolean(value) != FALSE;
        g_variant_unref(value);
    }
}

void on_watcher_owner(GObject* proxy, GParamSpec*, gpointer data)
{
    auto& hosts = *static_cast<TrayHosts*>(data);
    gchar* owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(proxy));
    // A new watcher knows nothing of the hosts the old one had.
    hosts.registered.reset();
    if (owner)
        ask_hosts(hosts);
    g_free(owner);
}

void on_watcher_ready(GObject*, GAsyncResult* result, gpointer data)
{
    auto hosts = take_hosts(data);
    GErrorPtr error;
    auto watcher = GObjectPtr<GDBusProxy>::adopt(g_dbus_proxy_new_for_bus_finish(result, error.out()));
    // No session bus: nobody to ask, and no host either.
    if (!hosts || !watcher)
        return;
    hosts->watcher = std::move(watcher);
    auto* proxy = hosts->watcher.get();
    hosts->signals.push_back(connect_signal(proxy, "g-signal", &on_watcher_signal, hosts.get()));
    hosts->signals.push_back(connect_signal(proxy, "g-properties-changed", &on_watcher_properties, hosts.get()));
    hosts->signals.push_back(connect_signal(proxy, "notify::g-name-owner", &on_watcher_owner, hosts.get()));
    on_watcher_properties(proxy, nullptr, nullptr, hosts.get());
}

// The indicator registers with any watcher, also one that no host reads.
std::shared_ptr<TrayHosts> watch_hosts()
{
    auto hosts = std::make_shared<TrayHosts>();
    g_dbus_proxy_new_for_bus(G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START, nullptr, WATCHER_NAME,
        WATCHER_PATH, WATCHER_INTERFACE, nullptr, &on_watcher_ready, new std::weak_ptr<TrayHosts>(hosts));
    return hosts;
}

} // namespace

void remove_stale_tray_dirs(const std::filesystem::path& runtime_dir)
{
    std::vector<std::filesystem::path> stale;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(runtime_dir, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (!it->path().filename().string().starts_with(TRAY_DIR_PREFIX))
            continue;
        const int fd = open_dir(it->path());
        if (fd < 0)
            continue;
        struct stat st { };
        // A tray holds its directory locked while its process lives; the
        // lock goes with the process, however it ended.
        if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            stale.push_back(it->path());
        ::close(fd);
    }
    for (const auto& dir : stale)
        std::filesystem::remove_all(dir, ec);
}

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

    auto dir = make_private_dir();
    if (!dir)
        return fail(dir.error());
    tray->m_icon_dir = dir->path;
    tray->m_icon_dir_lock = dir->lock;
    // The icon goes by its absolute file path rather than a name in a theme
    // path of our own: the library's fallback status icon reads past the end
    // of the theme search path when one is set, and no theme can shadow a path.
    const std::string icon_path = (dir->path / (dir->path.filename().string() + ".png")).string();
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

    tray->m_hosts = watch_hosts();
    tray->m_indicator = GObjectPtr<AppIndicator>::adopt(APP_INDICATOR(g_object_new(fallback_indicator_type(), "id",
        desc.id.c_str(), "category", "ApplicationStatus", "icon-name", icon_path.c_str(), nullptr)));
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
    m_hosts.reset();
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
    if (m_icon_dir_lock >= 0)
        ::close(m_icon_dir_lock);
}

bool GtkTray::is_shown() const
{
    if (!m_indicator)
        return false;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (auto* icon = fallback_icon(m_indicator.get()); icon && gtk_status_icon_is_embedded(icon))
        return true;
    G_GNUC_END_IGNORE_DEPRECATIONS
    gboolean connected = FALSE;
    g_object_get(m_indicator.get(), "connected", &connected, nullptr);
    return connected != FALSE && m_hosts && m_hosts->registered.value_or(true);
}

} // namespace ferlix::fw::gtk
