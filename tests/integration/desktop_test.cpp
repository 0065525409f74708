// The clipboard and the dialogs against a real X server: an Xvfb of the
// test's own, xclip to fill the clipboard and xdotool to answer dialogs.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "platform/background_tasks.hpp"
#include "platform/desktop.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "helper_programs.hpp"
#include "scratch_folder.hpp"

namespace tessary::platform {
namespace {

using namespace std::chrono_literals;

// Runs a program to its end with this program's environment, and so with
// DISPLAY set.
test::Finished run(const std::vector<std::string>& argv) { return test::run_to_end(argv); }

// One Xvfb for the whole program: GTK connects to a display once.
class XServer : public ::testing::Environment {
public:
    void SetUp() override {
        LaunchOptions options;
        options.argv = {"Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                        // Ends with its last client, should this test die first.
                        "-terminate"};
        options.argv[0] = "/usr/bin/Xvfb";
        options.environment = current_environment();
        server_ = Process::start(options);
        std::string printed;
        char buffer[256];
        // Xvfb prints its display number on its own line once it accepts
        // clients; anything else it prints is noise.
        while (std::size_t count = server_->read_output(buffer, sizeof buffer)) {
            printed.append(buffer, count);
            for (auto end = printed.find('\n'); end != std::string::npos; end = printed.find('\n')) {
                std::string line = printed.substr(0, end);
                printed.erase(0, end + 1);
                if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos) continue;
                ::setenv("DISPLAY", (":" + line).c_str(), 1);
                ::unsetenv("WAYLAND_DISPLAY");
                // No session bus here: keep GTK from looking for one.
                ::setenv("GSETTINGS_BACKEND", "memory", 1);
                ::setenv("NO_AT_BRIDGE", "1", 1);
                // Keep reading what Xvfb prints, so a full pipe never stops it.
                drain_.start([server = server_] {
                    char ignored[256];
                    while (server->read_output(ignored, sizeof ignored) > 0) {
                    }
                });
                return;
            }
        }
        FAIL() << "Xvfb did not start";
    }

    // Xvfb is not killed here: GTK ends the program when its display goes
    // away. Started with -terminate, it ends by itself as soon as its last
    // clients, this program and xclip, have gone.
    void TearDown() override { stop_clipboard_owner(); }

    // xclip owns the selection until it ends. -quiet keeps it in the
    // foreground (otherwise it forks a daemon we could not reach), so killing
    // it releases the display.
    void set_clipboard(const std::filesystem::path& file) {
        LaunchOptions options;
        options.argv = {"/usr/bin/xclip", "-quiet", "-selection", "clipboard", "-i", file.string()};
        options.environment = current_environment();
        stop_clipboard_owner();
        clipboard_owner_ = Process::start(options);
        // xclip takes the selection a moment after it starts.
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (run({"/usr/bin/xclip", "-selection", "clipboard", "-o"}).output == test::read_bytes(file)) return;
            std::this_thread::sleep_for(50ms);
        }
    }

    // Stopped, xclip keeps the selection but answers nobody, as an owner that
    // hangs or was killed while asked.
    void pause_clipboard_owner() { ::kill(static_cast<pid_t>(clipboard_owner_->id()), SIGSTOP); }
    void resume_clipboard_owner() { ::kill(static_cast<pid_t>(clipboard_owner_->id()), SIGCONT); }

private:
    void stop_clipboard_owner() {
        if (!clipboard_owner_) return;
        clipboard_owner_->kill_tree();
        clipboard_owner_->wait();
        clipboard_owner_.reset();
    }

    std::shared_ptr<Process> server_;
    std::shared_ptr<Process> clipboard_owner_;
    BackgroundTasks drain_;  // reads Xvfb's output until it ends
};

XServer* x_server = static_cast<XServer*>(::testing::AddGlobalTestEnvironment(new XServer));

// How long a dialog may take to show or to answer. GTK's first dialog in a
// new system builds font caches first, which takes seconds on a busy machine.
constexpr auto dialog_bound = 60s;

// Waits for a window with this exact title to be shown.
bool wait_for_window(const std::string& title) {
    for (auto deadline = std::chrono::steady_clock::now() + dialog_bound;
         std::chrono::steady_clock::now() < deadline;) {
        if (run({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}).status == 0) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// Gives the window with this exact title the keyboard focus, again until
// the server reports it taken: there is no window manager, and a dialog just
// shown may not take the focus yet.
bool focus_window(const std::string& title) {
    for (auto deadline = std::chrono::steady_clock::now() + dialog_bound;
         std::chrono::steady_clock::now() < deadline;) {
        if (run({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + title + "$", "windowfocus", "--sync"})
                .status == 0)
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// Presses `keys` in the focused window through XTEST, the press and the
// release alike. No window is named (`key --window`, or `key` chained after
// `search`): xdotool then sends each event by XSendEvent once that window
// has lost the focus, so a key whose press closes the dialog has its release
// sent to a window already gone; xdotool ends with BadWindow, and the server
// keeps the key held down and repeats it into the next dialog.
void press(const std::string& keys) { run({"/usr/bin/xdotool", "key", keys}); }

TEST(DesktopTest, ClipboardTextIsEmptyThenWhatWasCopied) {
    EXPECT_EQ(clipboard_text(), "");
    test::ScratchFolder scratch;
    test::write_bytes(scratch / "copied.txt", "https://example.com/watch?v=abc \xc3\xa9");
    x_server->set_clipboard(scratch / "copied.txt");
    // Each read waits 2 s at most for xclip's answer, which a loaded machine
    // may be slower to give: read again until it comes, within a bound.
    std::string text;
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         text.empty() && std::chrono::steady_clock::now() < deadline;)
        text = clipboard_text();
    EXPECT_EQ(text, "https://example.com/watch?v=abc \xc3\xa9");
}

// An owner that does not answer makes the read empty within a few seconds,
// where GTK alone would wait 30 s; its late answer harms nothing, and once it
// answers again so does the clipboard.
TEST(DesktopTest, ClipboardOwnerThatDoesNotAnswerReadsAsEmpty) {
    test::ScratchFolder scratch;
    test::write_bytes(scratch / "copied.txt", "https://example.com/watch?v=stopped");
    x_server->set_clipboard(scratch / "copied.txt");
    x_server->pause_clipboard_owner();
    auto read = std::async(std::launch::async, [] { return clipboard_text(); });
    ASSERT_EQ(read.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(read.get(), "");
    x_server->resume_clipboard_owner();
    EXPECT_EQ(clipboard_text(), "https://example.com/watch?v=stopped");
}

TEST(DesktopTest, CancelledDialogsGiveTheEmptyText) {
    struct Row {
        std::string title;
        std::function<std::string()> show;
    };
    const Row rows[] = {
        {"Select Save Location", [] { return choose_folder("Select Save Location"); }},
        {"Select Cookie File",
         [] { return choose_file_to_open("Select Cookie File", {{"Text files", "*.txt"}, {"All files", "*.*"}}); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        auto chosen = std::async(std::launch::async, row.show);
        ASSERT_TRUE(wait_for_window(row.title));
        ASSERT_TRUE(focus_window(row.title));
        press("Escape");
        ASSERT_EQ(chosen.wait_for(dialog_bound), std::future_status::ready);
        EXPECT_EQ(chosen.get(), "");
    }
}

TEST(DesktopTest, FileDialogReturnsTheTypedPathEvenWithoutAnExtension) {
    test::ScratchFolder scratch;
    test::write_bytes(scratch / "cookies", "# Netscape HTTP Cookie File\n");
    auto chosen = std::async(std::launch::async, [] {
        return choose_file_to_open("Select Cookie File", {{"Text files", "*.txt"}, {"All files", "*.*"}});
    });
    ASSERT_TRUE(wait_for_window("Select Cookie File"));
    // On a slow build (ThreadSanitizer) the location field may not be there
    // yet for the first keys: the path is typed again, the field's text
    // replaced, until the dialog answers. A dialog left open would keep
    // `chosen` (and so the test) waiting for ever: it is closed first.
    bool answered = false;
    for (int attempt = 0; attempt < 5 && !answered; ++attempt) {
        focus_window("Select Cookie File");
        press("ctrl+l");
        std::this_thread::sleep_for(300ms);
        press("ctrl+a");
        run({"/usr/bin/xdotool", "type", "--delay", "20", (scratch / "cookies").string()});
        std::this_thread::sleep_for(300ms);
        press("Return");
        answered = chosen.wait_for(dialog_bound / 5) == std::future_status::ready;
    }
    for (int attempt = 0; attempt < 10 && !answered; ++attempt) {
        press("Escape");
        answered = chosen.wait_for(1s) == std::future_status::ready;
    }
    ASSERT_TRUE(answered);
    EXPECT_EQ(chosen.get(), (scratch / "cookies").string());
}

}  // namespace
}  // namespace tessary::platform

// fontconfig, loaded by GTK, keeps caches it never frees, and GTK's dialogs
// leave a few small GLib blocks behind; none are ours (our code frees what
// GTK hands it), and the stacks end inside GLib, which has no frame pointers.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libglib-2.0.so\nleak:libgtk-3.so\nleak:libgdk-3.so\n";
}

// GLib and GTK are not built for ThreadSanitizer: their worker threads (the
// file chooser lists folders on GIO threads) synchronise in ways it cannot
// see. Races inside them are not ours to judge.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libglib-2.0.so\nrace:libgio-2.0.so\nrace:libgobject-2.0.so\nrace:libgtk-3.so\nrace:libgdk-3.so\n"
           "mutex:libglib-2.0.so\nmutex:libgio-2.0.so\nmutex:libgobject-2.0.so\nmutex:libgtk-3.so\nmutex:libgdk-3.so\n"
           "mutex:libgdk_pixbuf-2.0.so\n"
           "deadlock:libglib-2.0.so\ndeadlock:libgio-2.0.so\ndeadlock:libgobject-2.0.so\n";
}
