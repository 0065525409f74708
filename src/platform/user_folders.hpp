#pragma once
// Folders of the user's own that the desktop names. user_folders_posix.cpp
// reads them from the XDG user dirs; the Windows implementation,
// user_folders_win32.cpp, asks the shell for its known folders.
#include <filesystem>

namespace tessary::platform {

// The user's Downloads folder. Linux: XDG_DOWNLOAD_DIR from
// $XDG_CONFIG_HOME/user-dirs.dirs (~/.config when XDG_CONFIG_HOME is unset),
// "$HOME" expanded; ~/Downloads when the file, the line or a usable value is
// missing. Windows: the Downloads known folder, else %USERPROFILE%\Downloads.
// The folder is not created: the tools make it when they first save into it.
std::filesystem::path downloads_folder();

}  // namespace tessary::platform
