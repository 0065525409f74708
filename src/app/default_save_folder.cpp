/*
 * Gives the settings a default save folder unless a usable one is stored.
 */
#include "app/default_save_folder.hpp"

#include "platform/user_folders.hpp"
#include "platform/utf8_path.hpp"

namespace tessary::app {

void fill_default_save_folder(engine::SettingsManager& settings) {
    const Json all = settings.get_all_settings();
    const auto window = all.find("window");
    // A "window" entry of another type counts as missing, so the Downloads folder is stored then
    // too.
    if (window != all.end() && window->is_object()) {
        const auto folder = window->find("default_save_path");
        if (folder != window->end() && folder->is_string() && !folder->get<std::string>().empty()) return;
    }
    settings.save_setting("window", "default_save_path", platform::utf8_from_path(platform::downloads_folder()));
}

}  // namespace tessary::app
