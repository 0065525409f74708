#pragma once
// Putting a downloaded release file in place of a tool, all or nothing, and
// putting the kept earlier version back. What ToolManager does once a
// download is on the disk, callable on its own (no network involved).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/tools/tool_catalogue.hpp"

namespace tessary::engine {

// The largest program taken out of a release archive, and the largest
// release file downloaded: today's largest (ffmpeg) is a few hundred MiB.
inline constexpr std::uint64_t largest_tool_program = std::uint64_t{1} << 30;
inline constexpr std::uint64_t largest_release_file = std::uint64_t{2} << 30;

// The kept earlier version of a tool file: "<file>.previous".
std::filesystem::path previous_path(const std::filesystem::path& file);

// Whether `file_name` is a temporary file of a fetch ("<tool file>.download-*"
// or "<tool file>.new-*") or a replaced tool that was still running
// ("<tool file>.old-*", Windows), which nothing uses once its fetch has ended.
bool is_unfinished_fetch_file(const std::string& file_name);

// A unique name for a temporary file of a fetch beside the tool's file:
// "<file>.download-<random>" for the download, and for programs taken out of
// it "<file>.new-<random>" (on Windows with ".exe" after it, so that the
// system runs it for its version).
std::filesystem::path download_path(const std::filesystem::path& tool_folder, const std::string& file_name);

struct InstallRequest {
    ToolId tool = ToolId::ytdlp;
    std::filesystem::path tool_folder;
    // The downloaded release file, in the tool folder. It is removed in the
    // end, whatever happens.
    std::filesystem::path download;
    // Its SHA-256 as the release lists it; none when the release lists none
    // (gallery-dl).
    std::optional<std::string> expected_sha256;
    // Asked while taking programs out of an archive; false cancels.
    std::function<bool()> keep_going;
};

// Checks the download against its checksum; takes the programs out of the
// archive (ffmpeg, deno) or uses the download itself (yt-dlp, gallery-dl);
// checks each is a program of this system and answers its version when run
// from its temporary place; keeps each file there as "<file>.previous"; and
// renames the new programs into place. Returns the tool's new version.
// Any failure leaves the tool as it was, removes every temporary file and
// throws UpdateError in its own words (the kinds of update_failure.hpp).
std::string install_downloaded(const InstallRequest& request);

// Puts "<file>.previous" of each of the tool's files back in its place and
// returns the tool's version then (none when it does not answer). Throws
// UpdateError when the tool has no previous version.
std::optional<std::string> restore_previous(const std::filesystem::path& tool_folder, ToolId tool);

}  // namespace tessary::engine
