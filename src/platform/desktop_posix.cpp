// The clipboard and the dialogs through the desktop module (modules.hpp),
// which brings GTK with it at the first call.
#include "platform/desktop.hpp"
#include "platform/modules.hpp"

namespace tessary::platform {

namespace {

const DesktopModule& desktop_or_error() {
    try {
        return desktop_module();
    } catch (const ModuleError& e) {
        throw DesktopError(std::string("Cannot show the dialog: ") + e.what());
    }
}

}  // namespace

std::string clipboard_text() {
    try {
        return desktop_module().clipboard_text();
    } catch (const ModuleError&) {
        return "";  // as without a display: no text to be had
    }
}

std::string choose_folder(const std::string& title, const std::string& start_folder) {
    return desktop_or_error().choose_folder(title, start_folder);
}

std::string choose_file_to_open(const std::string& title, const std::vector<FileFilter>& filters,
                                const std::string& start_folder) {
    return desktop_or_error().choose_file_to_open(title, filters, start_folder);
}

void show_message_box(const std::string&) {}

}  // namespace tessary::platform
