#include "platform/release_assets.hpp"

namespace tessary::platform {

std::string_view ytdlp_release_asset() { return "yt-dlp.exe"; }

std::string_view gallerydl_release_asset() { return "gallery-dl.exe"; }

std::string_view executable_magic() { return "MZ"; }

}  // namespace tessary::platform
