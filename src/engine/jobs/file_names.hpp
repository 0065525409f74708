#pragma once
// The names yt-dlp gives the files it saves: the "-o" templates of each kind
// of request and of the user's choice ("file_name", "file_name_pattern"),
// the " (N)" name of a second source of one title, and the profile scrape's
// videos. Every template lies under the save folder.
#include <cstddef>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace tessary::engine {

enum class DownloadKind;
struct DownloadRequest;

// "file_name": how the files of a yt-dlp download are named.
enum class FileNameStyle {
    default_name,       // "default": today's name of each kind
    title,              // "title": Title.ext
    title_id,           // "title_id": Title [id].ext
    channel_title,      // "channel_title": Channel - Title.ext
    playlist_numbered,  // "playlist_numbered" (playlist kinds): Playlist/NN - Title.ext
    custom,             // "custom": the user's own pattern
};

struct FileNameChoice {
    FileNameStyle style = FileNameStyle::default_name;
    // "file_name_pattern": a yt-dlp output template, read and checked only
    // with the custom style (empty otherwise).
    std::string pattern;
};

// The longest pattern, in characters: far beyond any real name, and well
// within what one tool argument may be.
inline constexpr std::size_t max_file_name_pattern_characters = 1000;

// Reads "file_name" and "file_name_pattern" (absent or null: the default).
// Throws std::invalid_argument, in the user's words and naming the field,
// for a style that is not one of the names above, "playlist_numbered" for a
// single video or audio, and for a custom pattern that is not text, is
// empty or longer than max_file_name_pattern_characters, holds a NUL, "..",
// an absolute path, a drive letter, a leading "/" or "\", names no file (it
// ends in a folder, or its file's name is only dots and spaces), or names a
// folder by anything but plain fields and text. The image and profile kinds
// read the keys as the others do and name their files as they always have.
FileNameChoice read_file_name_choice(DownloadKind kind, const Json& options);

// The template after the first "-o" of a video or audio download (either
// playlist kind included), under `save_path`.
std::string output_template(const DownloadRequest& request, const std::string& save_path);

// The playlist kinds' own naming, added after their format's options: with
// the default and "playlist_numbered", the items numbered in a folder named
// after the playlist (a second "-o", which yt-dlp takes over the first); the
// other choices add nothing, their one template being output_template()'s.
void append_playlist_name_arguments(std::vector<std::string>& list, const DownloadRequest& request,
                                    const std::string& save_path);

// What a custom pattern needs beyond its template (nothing for the other
// choices): its folders' fields kept from naming the folder above.
void append_file_name_arguments(std::vector<std::string>& list, const DownloadRequest& request);

// The template of a profile scrape's videos in `folder`.
std::string profile_video_template(const std::string& folder);

// The list with " (N)" before the extension of its yt-dlp output name
// ("clip.mp4" -> "clip (2).mp4"): a second source of the same title gets a
// file of its own rather than being taken for the one already saved.
std::vector<std::string> with_numbered_name(std::vector<std::string> list, int number);

}  // namespace tessary::engine
