// The desktop module's clipboard and dialogs (modules.hpp): GTK 3 on a
// thread of its own, started by the first call. GTK may only be used from
// the thread that initialised it, so every request is handed to that
// thread's main loop and the caller waits for the answer.
#include "platform/desktop.hpp"
#include "platform/modules.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>

#include "platform/background_tasks.hpp"

namespace tessary::platform {

namespace {

class GtkThread {
public:
    // Created on first use and never destroyed: the thread keeps running its
    // main loop until the program ends.
    static GtkThread& instance() {
        static GtkThread* thread = new GtkThread();
        return *thread;
    }

    bool has_display() const { return has_display_; }

    // Runs `work` on the GTK thread and returns when it has run, passing on
    // its exception. Only valid when has_display().
    void run(std::function<void()> work) {
        auto request = std::make_shared<Request>();
        request->work = std::move(work);
        auto done = request->done.get_future();
        // The GTK thread holds its own reference, so the promise outlives its
        // set_value() even when the caller wakes and returns at once.
        g_main_context_invoke(nullptr, &GtkThread::_serve, new std::shared_ptr<Request>(request));
        done.get();
    }

private:
    struct Request {
        std::function<void()> work;
        std::promise<void> done;
    };

    GtkThread() {
        auto initialised = std::make_shared<std::promise<bool>>();
        auto result = initialised->get_future();
        main_loop_.start([initialised] { _main(*initialised); });
        has_display_ = result.get();
    }

    static void _main(std::promise<bool>& initialised) {
        // The program's locale is its own business, and other threads read it.
        gtk_disable_setlocale();
        if (!gtk_init_check(nullptr, nullptr)) {
            initialised.set_value(false);
            return;
        }
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        // Take the default context before anyone can invoke on it, so that
        // requests are queued for this thread instead of run by the caller.
        g_main_context_acquire(g_main_context_default());
        initialised.set_value(true);
        g_main_loop_run(loop);
    }

    static gboolean _serve(gpointer data) {
        std::shared_ptr<Request> request = std::move(*static_cast<std::shared_ptr<Request>*>(data));
        delete static_cast<std::shared_ptr<Request>*>(data);
        try {
            request->work();
            request->done.set_value();
        } catch (...) {
            request->done.set_exception(std::current_exception());
        }
        return G_SOURCE_REMOVE;
    }

    // Runs the main loop until the program ends.
    BackgroundTasks main_loop_;
    bool has_display_ = false;
};

// The hidden parent that keeps a dialog above every other window.
GtkWidget* make_parent_window() {
    GtkWidget* parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_keep_above(GTK_WINDOW(parent), TRUE);
    return parent;
}

void add_filter(GtkWidget* dialog, const FileFilter& filter) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    // "*.*" means every file on Windows; GTK would take it literally and hide
    // files without a dot (a cookie file named "cookies").
    gtk_file_filter_add_pattern(gtk_filter, filter.pattern == "*.*" ? "*" : filter.pattern.c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), gtk_filter);
}

std::string run_chooser(GtkFileChooserAction action, const std::string& title, const char* accept_label,
                        const std::vector<FileFilter>& filters, const std::string& start_folder) {
    GtkWidget* parent = make_parent_window();
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), GTK_WINDOW(parent), action, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, accept_label, GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    for (const auto& filter : filters) add_filter(dialog, filter);
    if (!start_folder.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start_folder.c_str());
    std::string chosen;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = file;
            g_free(file);
        }
    }
    gtk_widget_destroy(dialog);
    gtk_widget_destroy(parent);
    // Let the windows actually disappear before the caller goes on.
    while (gtk_events_pending()) gtk_main_iteration();
    return chosen;
}

std::string show_chooser(GtkFileChooserAction action, const std::string& title, const char* accept_label,
                         const std::vector<FileFilter>& filters, const std::string& start_folder) {
    GtkThread& gtk = GtkThread::instance();
    if (!gtk.has_display()) throw DesktopError("Cannot show the dialog: no display is available.");
    std::string chosen;
    gtk.run([&] { chosen = run_chooser(action, title, accept_label, filters, start_folder); });
    return chosen;
}

// The program that holds the clipboard answers for it, and one that hangs,
// or ends while it is asked, never does: GTK would wait 30 s for it, and the
// page's calls, which run one after another, with it. The text is waited for
// this long; an answer that comes later is dropped. (GTK asks through a
// widget of each request's own, so a request left waiting holds up no later
// one.)
constexpr std::chrono::seconds clipboard_answer_limit{2};

using ClipboardAnswer = std::promise<std::string>;

void take_clipboard_text(GtkClipboard*, const gchar* text, gpointer data) {
    // GTK calls this once for each request, with no text when it had none.
    std::unique_ptr<std::shared_ptr<ClipboardAnswer>> answer(static_cast<std::shared_ptr<ClipboardAnswer>*>(data));
    (*answer)->set_value(text ? text : "");
}

std::string read_clipboard() {
    GtkThread& gtk = GtkThread::instance();
    if (!gtk.has_display()) return "";
    auto answer = std::make_shared<ClipboardAnswer>();
    std::future<std::string> text = answer->get_future();
    gtk.run([&answer] {
        gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), take_clipboard_text,
                                   new std::shared_ptr<ClipboardAnswer>(answer));
    });
    if (text.wait_for(clipboard_answer_limit) != std::future_status::ready) return "";
    return text.get();
}

std::string show_folder_chooser(const std::string& title, const std::string& start_folder) {
    return show_chooser(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title, "_Select", {}, start_folder);
}

std::string show_file_chooser(const std::string& title, const std::vector<FileFilter>& filters,
                              const std::string& start_folder) {
    return show_chooser(GTK_FILE_CHOOSER_ACTION_OPEN, title, "_Open", filters, start_folder);
}

}  // namespace

// notifications_gtk.cpp and file_manager_gio.cpp.
void send_notification(const std::string& title, const std::string& text, const std::string& window_title);
void raise_window_titled(const std::string& title);
bool show_items_over_dbus(const std::filesystem::path& file);

}  // namespace tessary::platform

extern "C" __attribute__((visibility("default"))) const tessary::platform::DesktopModule* tessary_desktop_module() {
    using namespace tessary::platform;
    static const DesktopModule module{read_clipboard, show_folder_chooser, show_file_chooser, send_notification,
                                      show_items_over_dbus, raise_window_titled};
    return &module;
}
