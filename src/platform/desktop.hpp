#pragma once
// The few things the program asks of the desktop: the clipboard's text, the
// native choose-folder and open-file dialogs, and opening or showing a file. desktop_gtk.cpp implements
// it (GTK 3 on a thread of its own); the Windows implementation is
// desktop_win32.cpp. Every
// function may be called from any thread.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessary::platform {

// The desktop cannot show what was asked (no display), in words for the user.
class DesktopError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One entry of an open-file dialog's type list. Patterns follow the Windows
// convention: "*.*" means every file.
struct FileFilter {
    std::string name;
    std::string pattern;
};

// The clipboard's text; empty when it holds none, cannot be read, its holder
// has not answered within 2 s, or there is no display.
std::string clipboard_text();

// Shows a choose-folder dialog above every other window, opened at
// `start_folder` (an existing folder, or empty for the system's choice), and
// returns the chosen folder, or the empty text when the user cancels. Throws
// DesktopError when there is no display.
std::string choose_folder(const std::string& title, const std::string& start_folder = "");

// The same for an open-file dialog with the given type filters, first one
// selected.
std::string choose_file_to_open(const std::string& title, const std::vector<FileFilter>& filters,
                                const std::string& start_folder = "");

// Opens `file` with the desktop's default program for it and returns without
// waiting for that program (POSIX: xdg-open; Windows: ShellExecuteW "open").
// Throws DesktopError, in words for the user, when it cannot be handed over.
void open_file(const std::filesystem::path& file);

// Shows `file` selected in the desktop's file manager (POSIX: the
// org.freedesktop.FileManager1 service on the session bus, else xdg-open of
// its folder; Windows: Explorer). Throws DesktopError like open_file().
void show_in_folder(const std::filesystem::path& file);

// Shows `text` in a message box titled "Tessary Downloader" and returns when
// the user has closed it. Windows only: the program has no console there, so
// this is how it tells the user what it would otherwise print. Elsewhere the
// words have already gone to the terminal and it does nothing.
void show_message_box(const std::string& text);

}  // namespace tessary::platform
