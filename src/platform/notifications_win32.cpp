#include "platform/notifications.hpp"

namespace tessary::platform {

// Windows shows no notification yet: the window's own status line says how
// each download ended.
void show_notification(const std::string&, const std::string&, const std::string&) {}

}  // namespace tessary::platform
