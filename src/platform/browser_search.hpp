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

}  // namespace tessary::platform
