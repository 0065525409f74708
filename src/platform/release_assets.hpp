#pragma once
// Which of a tool's release files is built for this system, and how a
// program of this system begins. release_assets_posix.cpp gives the values
// for Linux; the Windows implementation, release_assets_win32.cpp, for
// Windows.
#include <string_view>

namespace tessary::platform {

// yt-dlp's standalone program: "yt-dlp_linux" here, "yt-dlp.exe" on Windows.
std::string_view ytdlp_release_asset();

// gallery-dl's standalone program: "gallery-dl.bin" here, "gallery-dl.exe"
// on Windows.
std::string_view gallerydl_release_asset();

// deno's release archive: "deno-x86_64-unknown-linux-gnu.zip" here,
// "deno-x86_64-pc-windows-msvc.zip" on Windows.
std::string_view deno_release_asset();

// yt-dlp's FFmpeg build: "ffmpeg-master-latest-linux64-gpl.tar.xz" here,
// "ffmpeg-master-latest-win64-gpl.zip" on Windows.
std::string_view ffmpeg_release_asset();

// The bytes every program of this system begins with: the ELF magic here,
// "MZ" on Windows. A download that does not (an error page served with
// status 200) never replaces a tool.
std::string_view executable_magic();

}  // namespace tessary::platform
