/* A StatusNotifierWatcher on the session bus, as a desktop panel runs one.
 * It takes every item; whether a host is registered is its argument
 * ("--host" or "--no-host") and changes on SIGUSR1 (a host registers) and
 * SIGUSR2 (it leaves), announced with the watcher's signals. Prints "ready"
 * once it owns its name, and "item NAME" for each registered item. */
#include <gio/gio.h>
#include <glib-unix.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char* INTERFACE_XML =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "<signal name='StatusNotifierHostUnregistered'/>"
    "</interface></node>";

static const char* PATH = "/StatusNotifierWatcher";
static const char* INTERFACE = "org.kde.StatusNotifierWatcher";

static gboolean host_registered;
static GPtrArray* items;
static GDBusConnection* bus;

static void on_call(GDBusConnection* connection, const gchar* sender, const gchar* path, const gchar* interface,
    const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
{
    (void)path;
    (void)interface;
    (void)data;
    const gchar* arg = NULL;
    g_variant_get(parameters, "(&s)", &arg);
    if (strcmp(method, "RegisterStatusNotifierItem") == 0) {
        /* An item names its object path (on the caller's connection) or a bus name. */
        gchar* name = arg[0] == '/' ? g_strconcat(sender, arg, NULL) : g_strdup(arg);
        g_ptr_array_add(items, name);
        printf("item %s\n", name);
        fflush(stdout);
        g_dbus_connection_emit_signal(
            connection, NULL, PATH, INTERFACE, "StatusNotifierItemRegistered", g_variant_new("(s)", name), NULL);
    }
    g_dbus_method_invocation_return_value(invocation, NULL);
}

static GVariant* on_get(GDBusConnection* connection, const gchar* sender, const gchar* path, const gchar* interface,
    const gchar* property, GError** error, gpointer data)
{
    (void)connection;
    (void)sender;
    (void)path;
    (void)interface;
    (void)error;
    (void)data;
    if (strcmp(property, "IsStatusNotifierHostRegistered") == 0)
        return g_variant_new_boolean(host_registered);
    if (strcmp(property, "ProtocolVersion") == 0)
        return g_variant_new_int32(0);
    GVariantBuilder names;
    g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
    for (guint i = 0; i < items->len; ++i)
        g_variant_builder_add(&names, "s", (const char*)items->pdata[i]);
    return g_variant_builder_end(&names);
}

static const GDBusInterfaceVTable VTABLE = { on_call, on_get, NULL, { 0 } };

/* Like most watchers, it announces hosts with signals and leaves its
 * property to be asked for. */
static gboolean set_host(gpointer registered)
{
    host_registered = GPOINTER_TO_INT(registered);
    g_dbus_connection_emit_signal(bus, NULL, PATH, INTERFACE,
        host_registered ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", NULL, NULL);
    printf("host %d\n", host_registered);
    fflush(stdout);
    return G_SOURCE_CONTINUE;
}

static void on_bus(GDBusConnection* connection, const gchar* name, gpointer data)
{
    (void)name;
    (void)data;
    bus = connection;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(INTERFACE_XML, NULL);
    g_dbus_connection_register_object(connection, PATH, info->interfaces[0], &VTABLE, NULL, NULL, NULL);
    g_dbus_node_info_unref(info);
}

static void on_name(GDBusConnection* connection, const gchar* name, gpointer data)
{
    (void)connection;
    (void)name;
    (void)data;
    printf("ready\n");
    fflush(stdout);
}

static void on_lost(GDBusConnection* connection, const gchar* name, gpointer data)
{
    (void)connection;
    (void)name;
    (void)data;
    fprintf(stderr, "sni_watcher: the watcher's name is taken or there is no session bus\n");
    exit(1);
}

int main(int argc, char** argv)
{
    if (argc != 2 || (strcmp(argv[1], "--host") != 0 && strcmp(argv[1], "--no-host") != 0)) {
        fprintf(stderr, "usage: %s --host|--no-host\n", argv[0]);
        return 2;
    }
    host_registered = strcmp(argv[1], "--host") == 0;
    items = g_ptr_array_new_with_free_func(g_free);
    g_unix_signal_add(SIGUSR1, set_host, GINT_TO_POINTER(TRUE));
    g_unix_signal_add(SIGUSR2, set_host, GINT_TO_POINTER(FALSE));
    g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
        on_lost, NULL, NULL);
    g_main_loop_run(g_main_loop_new(NULL, FALSE));
    return 0;
}
