#pragma once
// Desktop notifications. notifications_gtk.cpp sends them to the freedesktop
// notification service (org.freedesktop.Notifications) on the session bus
// through GLib's GDBus; on Windows, notifications_win32.cpp shows none.
#include <string>

namespace tessary::platform {

// The longest title and text a notification shows, in characters; longer
// ones are cut and end in "…".
inline constexpr long notification_title_limit = 120;
inline constexpr long notification_text_limit = 400;

// Shows a notification with `title` and `text` (invalid UTF-8 replaced, cut
// to the limits above; the text markup-escaped where the service reads
// markup). Clicking it brings the window titled `window_title` forward
// (X11: _NET_ACTIVE_WINDOW, or raise and focus when no window manager runs).
// Throws DesktopError (desktop.hpp) in the failure's words when there is no
// session bus or no notification service on it.
void show_notification(const std::string& title, const std::string& text, const std::string& window_title);

// Brings the top-level window whose title begins with `window_title`
// forward, as a notification's click does. X11 as above (nothing without an
// X display); Windows: SetForegroundWindow, which the system allows when the
// process the user just started let it (AllowSetForegroundWindow, done by a
// later start before it hands over).
void bring_window_forward(const std::string& window_title);

}  // namespace tessary::platform
