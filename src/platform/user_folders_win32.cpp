#include "platform/user_folders.hpp"

// shlobj.h brings the known folders, after the Windows headers they need.
#include <shlobj.h>

#include "platform/environment.hpp"

namespace tessary::platform {

std::filesystem::path downloads_folder() {
    wchar_t* path = nullptr;
    const HRESULT found = ::SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &path);
    std::filesystem::path folder;
    if (SUCCEEDED(found) && path) folder = path;
    // Freed even when the call failed, as the shell asks.
    ::CoTaskMemFree(path);
    return folder.empty() ? home_folder() / "Downloads" : folder;
}

}  // namespace tessary::platform
