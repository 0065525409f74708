#pragma once
// Where this system keeps the Chromium-family browsers the window opens in.
// browser_search_posix.cpp and browser_search_win32.cpp implement it.
#include <filesystem>
#include <string>
#include <vector>

namespace tessary::platform {

// Browser program names looked up on PATH, in order of preference, without
// the system's program suffix.
const std::vector<std::string>& browser_names();

// Browsers installed where this system puts them outside PATH, in order of
// preference; the window takes the first and searches PATH only when there
// is none. Windows: Edge in its install folders, then through the App Paths
// registry key, then Chrome the same way. Linux installs browsers on PATH:
// none here.
std::vector<std::filesystem::path> installed_browsers();

// The browser program to start for `found`, a browser found on PATH or
// installed. Debian's `chromium` is a shell script that sources every file
// in /etc/chromium.d/ before it starts <prefix>/lib/chromium/chromium: those
// add switches (remote extensions, a list of extensions to load) and export
// Google API keys, which open the browser's Google services (sync, the
// Autofill server) to it. Where `found` is such a launcher and the program
// behind it is in place, that program; otherwise `found` itself. Windows has
// no launchers.
std::filesystem::path browser_behind_launcher(const std::filesystem::path& found);

}  // namespace tessary::platform
