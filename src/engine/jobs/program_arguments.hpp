#pragma once
// The program-wide settings (program_settings.hpp) as each tool's options,
// added to every list a job gives a tool, the queue's included.
#include <filesystem>
#include <string>
#include <vector>

#include "engine/jobs/arguments.hpp"
#include "engine/jobs/download_request.hpp"
#include "engine/store/program_settings.hpp"

namespace tessary::engine {

// Which of the two downloading tools a list is for.
enum class DownloadTool { ytdlp, gallerydl };

// The archive of what `tool` saved for `kind` under the data folder:
// yt-dlp's "archive-<kind>.txt" (one per kind: a clip saved as a video is
// not saved as its sound), gallery-dl's "archive-image.sqlite" (a profile
// scrape's photos: "archive-profile.sqlite").
std::filesystem::path archive_file(const std::filesystem::path& data_folder, DownloadTool tool, DownloadKind kind);

// Every archive file of `kind` (both of a profile scrape).
std::vector<std::filesystem::path> archive_files(const std::filesystem::path& data_folder, DownloadKind kind);

// Adds the settings' options to `list`. A pause `list` asks for already (a
// profile scrape's fixed "--sleep 2") stays unless the setting's is longer.
// yt-dlp: --download-archive, -r, --sleep-requests, --sleep-interval,
// --proxy; gallery-dl: --download-archive, -r, --sleep-request, --sleep,
// --proxy. Nothing for a setting left at its default.
void append_program_arguments(Arguments& list, DownloadTool tool, DownloadKind kind, const ProgramSettings& settings,
                              const std::filesystem::path& data_folder);

}  // namespace tessary::engine
