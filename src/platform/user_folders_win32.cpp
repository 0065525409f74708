#include "platform/user_folders.hpp"

// shlobj.h brings the known folders, after the Windows headers they need.
#include <shlobj.h>

#include "platform/environment.hpp"

namespace tessary::platform {

namespace {

// The shell's known folder, or an empty path when it has none.
std::filesystem::path known_folder(REFKNOWNFOLDERID id) {
    wchar_t* path = nullptr;
    const HRESULT found = ::SHGetKnownFolderPath(id, 0, nullptr, &path);
    std::filesystem::path folder;
    if (SUCCEEDED(found) && path) folder = path;
    // Freed even when the call failed, as the shell asks.
    ::CoTaskMemFree(path);
    return folder;
}

}  // namespace

std::filesystem::path downloads_folder() {
    const std::filesystem::path folder = known_folder(FOLDERID_Downloads);
    return folder.empty() ? home_folder() / "Downloads" : folder;
}

std::optional<std::filesystem::path> firefox_profiles_folder() {
    const std::filesystem::path roaming = known_folder(FOLDERID_RoamingAppData);
    if (roaming.empty()) return std::nullopt;
    const std::filesystem::path folder = roaming / L"Mozilla" / L"Firefox" / L"Profiles";
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) return folder;
    return std::nullopt;
}

}  // namespace tessary::platform
