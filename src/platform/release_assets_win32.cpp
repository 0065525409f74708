/*
 * Gives the Windows values as views of string literals, which own no memory and stay valid for as
 * long as the program runs.
 */
#include "platform/release_assets.hpp"

namespace tessary::platform {

std::string_view ytdlp_release_asset() { return "yt-dlp.exe"; }

std::string_view gallerydl_release_asset() { return "gallery-dl.exe"; }

std::string_view deno_release_asset() { return "deno-x86_64-pc-windows-msvc.zip"; }

std::string_view ffmpeg_release_asset() { return "ffmpeg-master-latest-win64-gpl.zip"; }

std::string_view executable_magic() { return "MZ"; }

}  // namespace tessary::platform
