#pragma once
// Parts of the platform layer kept in modules of their own beside the
// program (POSIX only), loaded at the first call that needs them: GTK, GIO
// and X11 come with the desktop module, libcurl with the HTTPS module, so
// that a program that never shows a dialog or fetches a tool does not map
// them. The modules are looked for in the program's own folder only, never
// on a search path. modules_posix.cpp loads them; each module gives one
// table of its functions through an entry point of C linkage.
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop.hpp"
#include "platform/https.hpp"

namespace tessary::platform {

// A module is missing or cannot be loaded: in the loader's words.
class ModuleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// desktop_gtk.cpp, notifications_gtk.cpp and file_manager_gio.cpp.
struct DesktopModule {
    std::string (*clipboard_text)();
    std::string (*choose_folder)(const std::string& title, const std::string& start_folder);
    std::string (*choose_file_to_open)(const std::string& title, const std::vector<FileFilter>& filters,
                                       const std::string& start_folder);
    void (*show_notification)(const std::string& title, const std::string& text, const std::string& window_title);
    // Asks the file manager on the session bus to show `file` selected;
    // false when there is no bus or no file manager answers.
    bool (*show_items_in_file_manager)(const std::filesystem::path& file);
};

// https_curl.cpp.
struct HttpsModule {
    void (*https_get)(const std::string& url, const HttpsOptions& options,
                      const std::function<void(std::string_view chunk)>& on_chunk);
};

// Loaded at the first call and kept to the program's end. Throw ModuleError.
const DesktopModule& desktop_module();
const HttpsModule& https_module();

}  // namespace tessary::platform

// The modules' entry points, by these names.
extern "C" const tessary::platform::DesktopModule* tessary_desktop_module();
extern "C" const tessary::platform::HttpsModule* tessary_https_module();
