/*
 * Gives the Linux values as views of string literals, valid for the program's whole life.
 */
#include "platform/release_assets.hpp"

namespace tessary::platform {

std::string_view ytdlp_release_asset() { return "yt-dlp_linux"; }

std::string_view gallerydl_release_asset() { return "gallery-dl.bin"; }

std::string_view deno_release_asset() { return "deno-x86_64-unknown-linux-gnu.zip"; }

std::string_view ffmpeg_release_asset() { return "ffmpeg-master-latest-linux64-gpl.tar.xz"; }

// Two literals, because the \x escape would take the E as another hex digit.
std::string_view executable_magic() { return "\x7f" "ELF"; }

}  // namespace tessary::platform
