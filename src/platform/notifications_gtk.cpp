// Notifications through org.freedesktop.Notifications with GDBus, on a thread
// of their own whose GLib main context receives the service's signals: the
// click on a notification ("ActionInvoked" with the action "default") brings
// the program's window forward through X11.
#include "platform/notifications.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gio/gio.h>

#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/background_tasks.hpp"
#include "platform/desktop.hpp"

namespace tessary::platform {

namespace {

constexpr const char* NOTIFICATIONS_SERVICE = "org.freedesktop.Notifications";
constexpr const char* NOTIFICATIONS_PATH = "/org/freedesktop/Notifications";
constexpr const char* NOTIFICATIONS_INTERFACE = "org.freedesktop.Notifications";
constexpr int call_timeout_ms = 5000;
// The notifications whose click is still ours to answer.
constexpr std::size_t remembered_notifications = 100;

// GLib's owned pointers, let go by their own free functions.
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPointer = std::unique_ptr<GError, GErrorFree>;
struct GVariantFree {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPointer = std::unique_ptr<GVariant, GVariantFree>;
struct GFree {
    void operator()(gchar* text) const { g_free(text); }
};
using TextPointer = std::unique_ptr<gchar, GFree>;

// Valid UTF-8, at most `limit` characters (the last one "…" when cut).
std::string bounded_text(const std::string& text, long limit) {
    TextPointer valid(g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size())));
    if (g_utf8_strlen(valid.get(), -1) <= limit) return valid.get();
    TextPointer cut(g_utf8_substring(valid.get(), 0, limit - 1));
    return std::string(cut.get()) + "\u2026";
}

// ---- X11: finding the window by its title and bringing it forward ----

struct DisplayClose {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// A window property of 32-bit items (XIDs, atoms), empty when it is not set.
std::vector<unsigned long> long_property(Display* display, Window window, const char* name, Atom type) {
    Atom actual_type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 4096, False, type, &actual_type,
                           &format, &count, &remaining, &data) == Success &&
        data && format == 32) {
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        items.assign(values, values + count);
    }
    if (data) XFree(data);
    return items;
}

std::string window_title(Display* display, Window window) {
    Atom actual_type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(display, "UTF8_STRING", False), &actual_type, &format, &count, &remaining,
                           &data) == Success &&
        data && format == 8) {
        title.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data) XFree(data);
    if (!title.empty()) return title;
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

// The window manager's list of windows, or without one the top-level windows.
std::vector<unsigned long> top_level_windows(Display* display) {
    const Window root = DefaultRootWindow(display);
    std::vector<unsigned long> windows = long_property(display, root, "_NET_CLIENT_LIST", XA_WINDOW);
    if (!windows.empty()) return windows;
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, root, &root_return, &parent, &children, &count) && children) {
        windows.assign(children, children + count);
        XFree(children);
    }
    return windows;
}

bool window_manager_activates(Display* display) {
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    for (unsigned long atom : long_property(display, DefaultRootWindow(display), "_NET_SUPPORTED", XA_ATOM)) {
        if (atom == active) return true;
    }
    return false;
}

// Xlib's own error handler ends the program. On the connection the search
// below opens, an error is to be expected: a window listed a moment ago (the
// window manager's list is updated after the window is gone) may have been
// destroyed before its title is read. Errors there are passed over; any
// other connection's go to the handler that was there before (GDK's, or
// Xlib's). Xlib calls the handler on the thread whose call failed.
thread_local const Display* searching_display = nullptr;
std::atomic<XErrorHandler> earlier_error_handler{nullptr};

int pass_over_search_errors(Display* display, XErrorEvent* error) {
    if (display == searching_display) return 0;
    const XErrorHandler earlier = earlier_error_handler.load();
    return earlier ? earlier(display, error) : 0;
}

// The search's connection, with its errors passed over while it is open.
class SearchConnection {
public:
    SearchConnection() : display_(XOpenDisplay(nullptr)) {
        static std::once_flag installed;
        std::call_once(installed, [] { earlier_error_handler = XSetErrorHandler(pass_over_search_errors); });
        searching_display = display_.get();
    }
    ~SearchConnection() {
        display_.reset();  // its last errors come while it closes
        searching_display = nullptr;
    }
    SearchConnection(const SearchConnection&) = delete;
    SearchConnection& operator=(const SearchConnection&) = delete;
    Display* get() const { return display_.get(); }

private:
    std::unique_ptr<Display, DisplayClose> display_;
};

}  // namespace

// The desktop module's bring_window_forward (modules.hpp).
void raise_window_titled(const std::string& title) {
    const SearchConnection display;
    if (!display.get()) return;  // no X display (Wayland without XWayland): nothing to do
    for (unsigned long window : top_level_windows(display.get())) {
        // The page adds what runs to its title ("Tessary Downloader (2
        // downloads are running)"), so the title is matched as a prefix.
        if (window_title(display.get(), window).rfind(title, 0) != 0) continue;
        if (window_manager_activates(display.get())) {
            // Asked as a pager would (source 2), which window managers obey
            // without their focus-stealing checks.
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = XInternAtom(display.get(), "_NET_ACTIVE_WINDOW", False);
            event.xclient.format = 32;
            event.xclient.data.l[0] = 2;
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent(display.get(), DefaultRootWindow(display.get()), False,
                       SubstructureRedirectMask | SubstructureNotifyMask, &event);
        } else {
            XMapRaised(display.get(), window);
            XSetInputFocus(display.get(), window, RevertToPointerRoot, CurrentTime);
        }
        XSync(display.get(), False);
        return;
    }
}

namespace {

// ---- the D-Bus side ----

class NotificationThread {
public:
    // Created on first use and never destroyed: its main loop runs until the
    // program ends, to hear of clicks.
    static NotificationThread& instance() {
        static NotificationThread* thread = new NotificationThread();
        return *thread;
    }

    void show(const std::string& title, const std::string& text, const std::string& window) {
        _run([&] { _notify(title, text, window); });
    }

private:
    // The failure travels back as words, not as an exception object, whose
    // count of holders the sanitizers could not follow across threads.
    struct Request {
        std::function<void()> work;
        std::promise<std::optional<std::string>> done;  // the failure's words, if any
    };

    NotificationThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
        loop_thread_.start([this] {
            g_main_context_push_thread_default(context_);
            g_main_loop_run(loop_);
        });
    }

    // Runs `work` on the thread and waits for it; a DesktopError it throws is
    // thrown here again.
    // The request goes through a queue of our own; the GLib source only
    // wakes the thread.
    void _run(std::function<void()> work) {
        auto request = std::make_shared<Request>();
        request->work = std::move(work);
        auto done = request->done.get_future();
        {
            std::lock_guard guard(lock_);
            pending_.push_back(request);
        }
        GSource* source = g_idle_source_new();
        g_source_set_callback(source, &NotificationThread::_serve, this, nullptr);
        g_source_attach(source, context_);
        g_source_unref(source);
        if (std::optional<std::string> failure = done.get()) throw DesktopError(*failure);
    }

    static gboolean _serve(gpointer self) {
        auto* thread = static_cast<NotificationThread*>(self);
        std::shared_ptr<Request> request;
        {
            std::lock_guard guard(thread->lock_);
            if (thread->pending_.empty()) return G_SOURCE_REMOVE;
            request = std::move(thread->pending_.front());
            thread->pending_.pop_front();
        }
        try {
            request->work();
            request->done.set_value(std::nullopt);
        } catch (const std::exception& error) {
            request->done.set_value(error.what());
        } catch (...) {
            request->done.set_value("Cannot show a notification.");
        }
        return G_SOURCE_REMOVE;
    }

    // From here on, only on the thread.

    // Everything thrown on the thread is a DesktopError in the user's words.
    [[noreturn]] static void _fail(const GError* error) {
        throw DesktopError(std::string("Cannot show a notification: ") + (error ? error->message : "unknown error"));
    }

    GDBusConnection* _connection() {
        if (connection_ && !g_dbus_connection_is_closed(connection_)) return connection_;
        if (connection_) g_object_unref(connection_);
        connection_ = nullptr;
        body_markup_.reset();
        // A connection of its own, not GLib's shared one, so that a closed one
        // is never handed back.
        GError* raw_error = nullptr;
        TextPointer address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
        ErrorPointer error(raw_error);
        if (!address) _fail(error.get());
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            address.get(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &raw_error);
        error.reset(raw_error);
        if (!connection) _fail(error.get());
        connection_ = connection;
        // GLib would otherwise end the whole program (SIGTERM) when the bus
        // goes away; the next notification connects again instead.
        g_dbus_connection_set_exit_on_close(connection_, FALSE);
        // Delivered in this thread's main context, the one pushed as its default.
        g_dbus_connection_signal_subscribe(connection_, nullptr, NOTIFICATIONS_INTERFACE, "ActionInvoked",
                                           NOTIFICATIONS_PATH, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, &NotificationThread::_action_invoked, this,
                                           nullptr);
        return connection_;
    }

    VariantPointer _call(const char* method, GVariant* parameters, const GVariantType* reply_type) {
        GError* raw_error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(_connection(), NOTIFICATIONS_SERVICE, NOTIFICATIONS_PATH,
                                                      NOTIFICATIONS_INTERFACE, method, parameters, reply_type,
                                                      G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, &raw_error);
        ErrorPointer error(raw_error);
        if (!reply) _fail(error.get());
        return VariantPointer(reply);
    }

    // Whether the service reads markup in the text; asked once per connection.
    bool _body_markup() {
        if (!body_markup_) {
            body_markup_ = false;
            try {
                VariantPointer reply = _call("GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"));
                GVariantIter* capabilities = nullptr;
                const gchar* capability = nullptr;
                g_variant_get(reply.get(), "(as)", &capabilities);
                while (g_variant_iter_next(capabilities, "&s", &capability)) {
                    if (g_strcmp0(capability, "body-markup") == 0) body_markup_ = true;
                }
                g_variant_iter_free(capabilities);
            } catch (const DesktopError&) {
                // A service that cannot say gets plain text.
            }
        }
        return *body_markup_;
    }

    void _notify(const std::string& title, const std::string& text, const std::string& window) {
        const std::string summary = bounded_text(title, notification_title_limit);
        std::string body = bounded_text(text, notification_text_limit);
        if (_body_markup()) body = TextPointer(g_markup_escape_text(body.c_str(), -1)).get();
        const gchar* actions[] = {"default", "Show", nullptr};
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("tessary-downloader"));
        GVariant* parameters = g_variant_new("(susss^asa{sv}i)", "Tessary Downloader", 0u, "tessary-downloader",
                                             summary.c_str(), body.c_str(), actions, &hints, -1);
        VariantPointer reply = _call("Notify", parameters, G_VARIANT_TYPE("(u)"));
        guint32 id = 0;
        g_variant_get(reply.get(), "(u)", &id);
        ours_.push_back({id, window});
        if (ours_.size() > remembered_notifications) ours_.pop_front();
    }

    static void _action_invoked(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                               GVariant* parameters, gpointer self) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
        guint32 id = 0;
        const gchar* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        if (g_strcmp0(action, "default") != 0) return;
        for (const auto& [ours, window] : static_cast<NotificationThread*>(self)->ours_) {
            if (ours == id) raise_window_titled(window);
        }
    }

    struct Sent {
        guint32 id;
        std::string window;  // the title of the window a click brings forward
    };

    GMainContext* context_;
    GMainLoop* loop_;
    std::mutex lock_;  // guards pending_, shared by the callers and the thread
    std::deque<std::shared_ptr<Request>> pending_;
    // Used only on the thread, where the requests and the signals both run.
    GDBusConnection* connection_ = nullptr;
    std::optional<bool> body_markup_;
    std::deque<Sent> ours_;
    BackgroundTasks loop_thread_;
};

}  // namespace

// The desktop module's show_notification (modules.hpp).
void send_notification(const std::string& title, const std::string& text, const std::string& window_title) {
    NotificationThread::instance().show(title, text, window_title);
}

}  // namespace tessary::platform
