// Opening a file and showing it in the file manager on a freedesktop
// desktop: xdg-open, and the file manager's D-Bus interface through the
// desktop module's GDBus (modules.hpp).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/background_tasks.hpp"
#include "platform/desktop.hpp"
#include "platform/environment.hpp"
#include "platform/modules.hpp"
#include "platform/process.hpp"

namespace tessary::platform {

namespace {

// How long xdg-open may take to say that it could not open something. One
// still running after it has handed the file over: some of the openers it
// calls run as long as the program they start.
constexpr auto xdg_open_answer_bound = std::chrono::seconds(10);
// What is kept of what xdg-open prints.
constexpr std::size_t xdg_open_words_bytes = 4096;

// How a run of xdg-open ended, once it has.
struct XdgOpenEnd {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    int status = 0;
    std::string said;
};

// The last line xdg-open printed ("xdg-open: no method available for
// opening '...'"), or its exit status when it printed none.
std::string xdg_open_words(const std::string& said, int status) {
    std::string last;
    std::size_t start = 0;
    while (start < said.size()) {
        std::size_t end = std::min(said.find('\n', start), said.size());
        std::string line = said.substr(start, end - start);
        if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
        start = end + 1;
    }
    return last.empty() ? "xdg-open ended with status " + std::to_string(status) : last;
}

// Runs xdg-open on `target` and waits a while for its answer: a failure it
// reports in time becomes a DesktopError in its own words. Its output and
// end are read on a background task, which stays as long as xdg-open runs.
void start_xdg_open(const std::filesystem::path& target) {
    LaunchOptions launch;
    launch.argv = {"xdg-open", target.string()};
    launch.environment = current_environment();
    std::shared_ptr<Process> process;
    try {
        process = Process::start(launch);
    } catch (const ProcessError& e) {
        throw DesktopError("The desktop could not open " + target.string() + " (" + e.what() + ").");
    }
    auto end = std::make_shared<XdgOpenEnd>();
    static BackgroundTasks watchers;
    watchers.start([process, end] {
        std::string said;
        char buffer[1024];
        try {
            while (std::size_t count = process->read_output(buffer, sizeof buffer))
                said.append(buffer, std::min(count, xdg_open_words_bytes - std::min(said.size(), xdg_open_words_bytes)));
        } catch (const ProcessError&) {
            // What it said is lost; its exit status still tells.
        }
        const int status = process->wait();
        {
            std::lock_guard lock(end->mutex);
            end->done = true;
            end->status = status;
            end->said = std::move(said);
        }
        end->ended.notify_all();
    });
    std::unique_lock lock(end->mutex);
    if (!end->ended.wait_for(lock, xdg_open_answer_bound, [&] { return end->done; })) return;
    if (end->status == 0) return;
    throw DesktopError("The desktop could not open " + target.string() + " (" + xdg_open_words(end->said, end->status) +
                       ").");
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
