#pragma once
// Paths from and to the program's UTF-8 text. std::filesystem::path would
// read and give a plain std::string in the system's narrow encoding, which
// on Windows is the ANSI code page, not UTF-8; its char8_t forms are UTF-8
// everywhere. Every path that comes from or goes into text goes through these.
#include <filesystem>
#include <string>
#include <string_view>

namespace tessary::platform {

inline std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8_from_path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace tessary::platform
