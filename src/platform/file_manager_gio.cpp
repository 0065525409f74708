// The desktop module's way to show a file in the file manager (modules.hpp):
// the freedesktop file manager's D-Bus interface through GLib's GDBus.
#include <gio/gio.h>

#include <filesystem>
#include <memory>

namespace tessary::platform {

namespace {

// How long the file manager may take to answer; the call runs apart from
// the page's other calls, so this only bounds one thread's wait.
constexpr int show_items_timeout_ms = 5000;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorHolder = std::unique_ptr<GError, GErrorFree>;

}  // namespace

// Asks the file manager on the session bus to show `file` selected; false
// when there is no bus or no file manager answers.
bool show_items_over_dbus(const std::filesystem::path& file) {
    GError* raw_error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error);
    ErrorHolder bus_error(raw_error);
    if (!bus) return false;
    std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> bus_holder(bus, g_object_unref);

    std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(file.c_str(), nullptr, nullptr), g_free);
    if (!uri) return false;
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri.get());
    raw_error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, show_items_timeout_ms,
        nullptr, &raw_error);
    ErrorHolder call_error(raw_error);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

}  // namespace tessary::platform
