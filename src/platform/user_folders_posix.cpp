#include "platform/user_folders.hpp"

#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "platform/environment.hpp"

namespace tessary::platform {

namespace {

// user-dirs.dirs is a few lines; a larger file is not one.
constexpr std::size_t longest_line = 4096;
constexpr int most_lines = 1000;

std::filesystem::path config_folder() {
    const auto configured = get_environment_variable("XDG_CONFIG_HOME");
    // Only an absolute path counts, as the XDG base directory rules say.
    if (configured && !configured->empty() && configured->front() == '/') return *configured;
    return home_folder() / ".config";
}

// The value of a line `XDG_DOWNLOAD_DIR="$HOME/Downloads"` (or an absolute
// path), with the shell's backslash escapes undone and "$HOME" expanded.
// nullopt when the value is not in the form xdg-user-dirs writes, or names
// the home folder itself (which means "no such folder").
std::optional<std::filesystem::path> download_dir_value(std::string_view line) {
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR=\"";
    if (!line.starts_with(key) || !line.ends_with('"') || line.size() < key.size() + 1) return std::nullopt;
    std::string_view quoted = line.substr(key.size(), line.size() - key.size() - 1);
    std::string value;
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        if (quoted[i] == '\\' && i + 1 < quoted.size()) ++i;
        else if (quoted[i] == '"') return std::nullopt;
        value.push_back(quoted[i]);
    }
    if (value.starts_with("$HOME")) {
        std::string rest = value.substr(5);
        if (!rest.starts_with('/') || rest.find_first_not_of('/') == std::string::npos) return std::nullopt;
        return home_folder() / rest.substr(1);
    }
    if (!value.starts_with('/') || value.find_first_not_of('/') == std::string::npos) return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> configured_download_dir() {
    std::ifstream file(config_folder() / "user-dirs.dirs");
    std::string line;
    for (int count = 0; count < most_lines && std::getline(file, line); ++count) {
        if (line.size() > longest_line) return std::nullopt;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (auto value = download_dir_value(line)) return value;
    }
    return std::nullopt;
}

}  // namespace

std::filesystem::path downloads_folder() {
    return configured_download_dir().value_or(home_folder() / "Downloads");
}

std::optional<std::filesystem::path> firefox_profiles_folder() {
    const std::filesystem::path home = home_folder();
    for (const std::filesystem::path& folder :
         {home / ".mozilla" / "firefox", config_folder() / "mozilla" / "firefox",
          home / "snap" / "firefox" / "common" / ".mozilla" / "firefox",
          home / ".var" / "app" / "org.mozilla.firefox" / ".mozilla" / "firefox"}) {
        std::error_code error;
        if (std::filesystem::is_directory(folder, error)) return folder;
    }
    return std::nullopt;
}

}  // namespace tessary::platform
