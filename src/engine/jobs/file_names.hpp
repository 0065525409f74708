#pragma once
// The names yt-dlp gives the files it saves: the "-o" templates of each kind
// of request and of the user's choice ("file_name", "file_name_pattern"),
// the " (N)" name of a second source of one title, and the profile scrape's
// videos. Every template lies under the save folder.
#include <string>
#include <vector>

namespace tessary::engine {

struct DownloadRequest;

// The template after the first "-o" of a video or audio download (either
// playlist kind included), under `save_path`.
std::string output_template(const DownloadRequest& request, const std::string& save_path);

// The playlist kinds' own naming, added after their format's options: the
// items numbered in a folder named after the playlist (a second "-o", which
// yt-dlp takes over the first).
void append_playlist_name_arguments(std::vector<std::string>& list, const DownloadRequest& request,
                                    const std::string& save_path);

// The template of a profile scrape's videos in `folder`.
std::string profile_video_template(const std::string& folder);

// The list with " (N)" before the extension of its yt-dlp output name
// ("clip.mp4" -> "clip (2).mp4"): a second source of the same title gets a
// file of its own rather than being taken for the one already saved.
std::vector<std::string> with_numbered_name(std::vector<std::string> list, int number);

}  // namespace tessary::engine
