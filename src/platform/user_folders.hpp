#pragma once
// Folders of the user's own that the desktop names. user_folders_posix.cpp
// reads them from the XDG user dirs; the Windows implementation,
// user_folders_win32.cpp, asks the shell for its known folders.
#include <filesystem>
#include <optional>

namespace tessary::platform {

// The user's Downloads folder. Linux: XDG_DOWNLOAD_DIR from
// $XDG_CONFIG_HOME/user-dirs.dirs (~/.config when XDG_CONFIG_HOME is unset),
// "$HOME" expanded; ~/Downloads when the file, the line or a usable value is
// missing. Windows: the Downloads known folder, else %USERPROFILE%\Downloads.
// The folder is not created: the tools make it when they first save into it.
std::filesystem::path downloads_folder();

// The folder that holds the user's Firefox profiles (each a folder with its
// cookies.sqlite), where the cookie import's dialog opens; nullopt when
// there is none. Linux: the first that exists of ~/.mozilla/firefox,
// $XDG_CONFIG_HOME/mozilla/firefox (newer Firefox), and the snap's and the
// Flatpak's. Windows: %APPDATA%\Mozilla\Firefox\Profiles.
std::optional<std::filesystem::path> firefox_profiles_folder();

}  // namespace tessary::platform
