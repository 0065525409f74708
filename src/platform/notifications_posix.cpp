// Notifications through the desktop module (modules.hpp), which brings GIO
// and X11 with it at the first one.
#include "platform/desktop.hpp"
#include "platform/modules.hpp"
#include "platform/notifications.hpp"

namespace tessary::platform {

void show_notification(const std::string& title, const std::string& text, const std::string& window_title) {
    const DesktopModule* module = nullptr;
    try {
        module = &desktop_module();
    } catch (const ModuleError& e) {
        throw DesktopError(std::string("Cannot show a notification: ") + e.what());
    }
    module->show_notification(title, text, window_title);
}

}  // namespace tessary::platform
