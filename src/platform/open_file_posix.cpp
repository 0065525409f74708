// Opening a file and showing it in the file manager on a freedesktop
// desktop: xdg-open, and the file manager's D-Bus interface through the
// desktop module's GDBus (modules.hpp).
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop.hpp"
#include "platform/environment.hpp"
#include "platform/modules.hpp"
#include "platform/process.hpp"

namespace tessary::platform {

namespace {

// Starts xdg-open on `target` without waiting for it: it may run as long as
// the program it starts. Dropping the Process reaps it in the background.
void start_xdg_open(const std::filesystem::path& target) {
    LaunchOptions launch;
    launch.argv = {"xdg-open", target.string()};
    launch.environment = current_environment();
    launch.capture_output = false;
    try {
        Process::start(launch);
    } catch (const ProcessError& e) {
        throw DesktopError("The desktop could not open " + target.string() + " (" + e.what() + ").");
    }
}

}  // namespace

void open_file(const std::filesystem::path& file) { start_xdg_open(file); }

void show_in_folder(const std::filesystem::path& file) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(file, error);
    if (error) absolute = file;
    bool shown = false;
    try {
        shown = desktop_module().show_items_in_file_manager(absolute);
    } catch (const ModuleError&) {
        // Without the desktop module, as without a file manager on the bus.
    }
    if (shown) return;
    // No file manager on the bus: its folder, without the file selected.
    start_xdg_open(absolute.parent_path().empty() ? std::filesystem::path(".") : absolute.parent_path());
}

}  // namespace tessary::platform

#if defined(__SANITIZE_THREAD__)
// GLib and GIO (the desktop module's) are not built for ThreadSanitizer:
// their own locks are futexes it cannot see, so it would report races
// between GDBus's worker thread and the caller that do not exist. Their memory and calls are left
// out of its reports; the program's own code is still checked.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libgio-2.0.so.0\n"
           "called_from_lib:libgobject-2.0.so.0\n"
           "race:libglib-2.0.so.0\n"
           "race:libgio-2.0.so.0\n"
           "race:libgobject-2.0.so.0\n";
}
#endif
