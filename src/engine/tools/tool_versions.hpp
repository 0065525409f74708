#pragma once
// What each tool in the tool folder says its version is.
#include <chrono>
#include <optional>
#include <string>

#include "base/json.hpp"

namespace tessary::engine {

// A tool's answer to --version is one short line; more than this is not one.
inline constexpr std::size_t version_output_limit = 4096;
// yt-dlp's standalone program unpacks itself before it answers, which takes
// a few seconds on a slow disk.
inline constexpr std::chrono::milliseconds version_timeout{20000};

// Runs `program --version` and returns the first line it printed, trimmed
// ("2026.12.01"). nullopt when the program is missing or cannot start, ends
// with a status other than 0, prints nothing, more than version_output_limit
// bytes or a first line that is not short printable text, or has not ended
// within `timeout` (it is then killed with everything it started).
std::optional<std::string> tool_version(const std::string& program,
                                        std::chrono::milliseconds timeout = version_timeout);

// The same with the argument that asks `program` its version ("--version";
// ffmpeg and ffprobe: "-version"). A first line that names the program
// before its version gives the version alone: ffmpeg's "ffmpeg version
// N-118000-g1234567-20261201 Copyright ..." gives "N-118000-g1234567-20261201",
// deno's "deno 2.1.4 (stable, release, x86_64-unknown-linux-gnu)" "2.1.4".
std::optional<std::string> tool_version(const std::string& program, const std::string& version_argument,
                                        std::chrono::milliseconds timeout = version_timeout);

struct ToolVersions {
    std::optional<std::string> ytdlp;
    std::optional<std::string> gallerydl;

    // {"yt-dlp": "2026.12.01" or null, "gallery-dl": "1.31.12" or null}
    Json to_json() const;
};

// Both tools' versions, asked one after the other.
ToolVersions tool_versions(const std::string& ytdlp_path, const std::string& gallerydl_path);

}  // namespace tessary::engine
