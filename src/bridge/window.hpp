#pragma once
// The program's window: a Chromium-family browser in app mode showing the
// page the server serves, with a profile folder of our own so that the
// process we start is the window and its end is the window's end.
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/server.hpp"

namespace tessary::bridge {

struct WindowOptions {
    std::string start_page = "index.html";
    int width = 1200;
    int height = 800;
    // Passed as --user-data-dir.
    std::filesystem::path profile_folder;
};

// Browser names looked up on PATH, in order of preference.
const std::vector<std::string>& browser_names();

// The first of browser_names() found as a program in one of the folders of
// `path_variable`; nullopt when none is.
std::optional<std::filesystem::path> find_browser(std::string_view path_variable);

// The browser the window opens in: one installed where the system keeps
// them, else the first of browser_names() on PATH; nullopt when none is.
// Where that is a distribution's launcher script that adds switches and
// settings of its own (Debian's), the browser program behind it.
std::optional<std::filesystem::path> choose_browser();

// The switches every browser window the program starts carries: each turns
// off a service that would start a process, hold memory or reach out to the
// network (component updates, sync, extensions, crash and metrics uploads,
// pings, the keyring) for nothing the window is for.
const std::vector<std::string>& quiet_browser_switches();

// The browser's arguments after its own path.
std::vector<std::string> browser_arguments(const std::string& page_url, const WindowOptions& options);

// Prints "Tessary Downloader serving on http://127.0.0.1:PORT/" on `out`,
// opens the window and returns when it has closed. When no browser can be
// started, or it fails within seconds of its start, prints the page's address
// with its token instead and returns when the last page has gone. SIGINT and SIGTERM end the wait (and the browser)
// in both cases.
void show_window(Server& server, const WindowOptions& options, std::ostream& out);

}  // namespace tessary::bridge
