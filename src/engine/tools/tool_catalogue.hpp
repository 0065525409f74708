#pragma once
// The four tools the program runs or provides, named once: yt-dlp and
// gallery-dl, which download; ffmpeg (with ffprobe), which merges and
// converts; deno, the JavaScript runtime yt-dlp needs for some sites. Each
// tool's name, its files in the tool folder, how it is asked its version,
// where its releases are, and which deno the yt-dlp in use needs. Everything
// that installs, runs or describes a tool takes these from here.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/https.hpp"

namespace tessary::engine {

enum class ToolId { ytdlp, gallerydl, ffmpeg, deno };
inline constexpr ToolId all_tools[] = {ToolId::ytdlp, ToolId::gallerydl, ToolId::ffmpeg, ToolId::deno};

// "yt-dlp", "gallery-dl", "ffmpeg", "deno": the names the page and the
// messages use.
std::string_view tool_name(ToolId tool);
std::optional<ToolId> tool_from_name(std::string_view name);

// The tool's files in the tool folder, the one it is known by first:
// {"ffmpeg", "ffprobe"} (Windows: with ".exe"), {"yt-dlp"}.
std::vector<std::string> tool_file_names(ToolId tool);

// What asks the tool its version: "-version" for ffmpeg, else "--version".
std::string version_argument(ToolId tool);

// Whether its release is an archive the programs are taken out of (ffmpeg,
// deno) rather than the program itself (yt-dlp, gallery-dl).
bool released_as_archive(ToolId tool);

// The folder of yt-dlp's latest release: its program and SHA2-256SUMS lie in it.
inline constexpr const char* YTDLP_LATEST_RELEASE_URL =
    "https://github.com/yt-dlp/yt-dlp/releases/latest/download/";
inline constexpr const char* YTDLP_NIGHTLY_RELEASE_URL =
    "https://github.com/yt-dlp/yt-dlp-nightly-builds/releases/latest/download/";
// The latest stable release as JSON, whose "tag_name" is its version: what
// the daily check compares with the yt-dlp in use.
inline constexpr const char* YTDLP_LATEST_RELEASE_API_URL =
    "https://api.github.com/repos/yt-dlp/yt-dlp/releases/latest";
// gallery-dl publishes its programs on Codeberg: this answers with the latest
// release as JSON, whose "tag_name" names its folder under
// GALLERYDL_RELEASE_DOWNLOAD_URL.
inline constexpr const char* GALLERYDL_LATEST_RELEASE_URL =
    "https://codeberg.org/api/v1/repos/mikf/gallery-dl/releases/latest";
inline constexpr const char* GALLERYDL_RELEASE_DOWNLOAD_URL =
    "https://codeberg.org/mikf/gallery-dl/releases/download/";
// Each asset beside "<asset>.sha256sum", which holds its digest.
inline constexpr const char* DENO_RELEASE_URL = "https://github.com/denoland/deno/releases/latest/download/";
// The assets beside "checksums.sha256", a sha256sum listing of them all.
inline constexpr const char* FFMPEG_RELEASE_URL = "https://github.com/yt-dlp/FFmpeg-Builds/releases/download/latest/";

// Where yt-dlp's stable releases and gallery-dl's come from, and how every
// release is fetched; tests give their own.
struct ReleaseSources {
    std::string ytdlp_release_url = YTDLP_LATEST_RELEASE_URL;
    std::string gallerydl_latest_release_url = GALLERYDL_LATEST_RELEASE_URL;
    std::string gallerydl_release_download_url = GALLERYDL_RELEASE_DOWNLOAD_URL;
    platform::HttpsOptions https;
};

// Every release address; tests give their own.
struct ToolSources {
    ReleaseSources releases;  // yt-dlp stable and gallery-dl; its https options serve all
    std::string ytdlp_nightly_release_url = YTDLP_NIGHTLY_RELEASE_URL;
    std::string deno_release_url = DENO_RELEASE_URL;
    std::string ffmpeg_release_url = FFMPEG_RELEASE_URL;
    std::string ytdlp_latest_release_api_url = YTDLP_LATEST_RELEASE_API_URL;
};

// The day a tool's version says it was built: yt-dlp's "2026.12.01" or
// "2026.12.01.232950", ffmpeg's "N-118000-g1234567-20261201". None when the
// version holds no such date ("1.25.3").
std::optional<std::chrono::sys_days> release_date(std::string_view version);

// The oldest deno the yt-dlp of `ytdlp_version` accepts ("2.3.0"); none
// when that yt-dlp takes any deno or its version holds no release date.
// yt-dlp ignores an older deno ("(unsupported)"), and sites that need
// JavaScript then offer only a few formats.
std::optional<std::string> deno_needed_by(std::string_view ytdlp_version);

// Whether the dotted version `version` ("2.1.4", "2026.12.01.232950") is
// older than `other`; parts that are not numbers count as 0.
bool version_older(std::string_view version, std::string_view other);

}  // namespace tessary::engine
