#pragma once
// One download as the page asks for it: its kind, its address and its
// options, read once from the page's options record into typed fields. The
// record itself is kept beside them, as the history stores what the page sent
// (keys the program does not know included).
#include <cstddef>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "engine/jobs/extra_choices.hpp"
#include "engine/jobs/format_choice.hpp"
#include "engine/jobs/file_names.hpp"

namespace tessary::engine {

// The kinds of request, one per tab.
enum class DownloadKind { video, audio, video_playlist, audio_playlist, image, profile };

// The kind's name, as the history records it and as its tab is called.
std::string kind_name(DownloadKind kind);
// The kind of a name kind_name() gives; none for any other text.
std::optional<DownloadKind> kind_from_name(const std::string& name);
// The kind of a name kind_name() gives. Throws std::invalid_argument, in the
// user's words, for any other text.
DownloadKind known_kind(const std::string& name);
bool is_audio(DownloadKind kind);
bool is_playlist(DownloadKind kind);

// An option the tools take as text. A present value of another type does not
// refuse the request: the job fails with `problem` when its argument list is
// built (see arguments.hpp), as it always has.
struct TextOption {
    std::string text;
    std::string problem;  // empty when `text` is the value to use
};

// What "subtitle_choice" asks for. Absent or "none": off. Any other value
// asks for the language; "author", "ai" and "best" add which subtitles.
enum class Subtitles { off, language_only, author, ai, best };

// Where a download's cookies come from: none, the file the user chose, or
// the signed-in browser profile's cookie file.
enum class CookieSource { none, file, signed_in };

// The options record, key by key. A key is present when the record has it,
// whatever its value (null included); it is set when its value is not null,
// false, 0, "", [] or {}. Absent keys take the defaults written here.
struct DownloadRequest {
    DownloadKind kind = DownloadKind::video;
    std::string address;  // as the page sent it
    Json options = Json::object();  // the record as the page sent it

    // "save_path": where the files go. Required by downloads; a profile
    // scrape without one saves into ".". Must be text when present.
    std::optional<std::string> save_path;
    // "resolution": the highest height in the format selector, from a whole
    // number or a text; none (the best there is) when unset or "best".
    std::optional<std::string> height_limit;
    // "video_format": the container of a video.
    TextOption video_format{"mp4", ""};
    // "audio_format" and "audio_quality": what the sound is extracted to.
    TextOption audio_format{"mp3", ""};
    TextOption audio_quality{"128K", ""};
    // "subtitle_choice" and "subtitle_lang".
    Subtitles subtitles = Subtitles::off;
    TextOption subtitle_lang{"en", ""};
    // "cookie_source": where the tools' cookies come from. Absent: the file
    // when "cookie_file" is set, none otherwise.
    CookieSource cookie_source = CookieSource::none;
    // "cookie_file": only when set and the source is the file (with the
    // signed-in source, with_cookie_source() in arguments.hpp puts that
    // profile's file here for the tools' lists).
    std::optional<TextOption> cookie_file;
    // "image_format": "original" keeps images as they come; anything else is
    // a file extension of ASCII letters and digits (it goes into a shell
    // command).
    std::string image_format = "original";
    // "auto_organize": a profile's files go into <user>/Photos and
    // <user>/Videos. On when absent; when present, on only when set.
    bool auto_organize = true;
    // "playlist_items": which items of a playlist to download, as yt-dlp's
    // --playlist-items takes them ("1-3,7,10-12", counted from 1); none
    // (the whole playlist) when unset. Only the playlist kinds use it.
    std::optional<std::string> playlist_items;
    // Subtitles by language, SponsorBlock, chapters, a time range, embedding
    // (extra_choices.hpp); the yt-dlp kinds use them.
    ExtraChoices extras;
    // "video_codec", "hdr", "frame_rate" and "audio_language": which of the
    // source's formats are taken (format_choice.hpp).
    FormatChoice format;
    // "file_name" and "file_name_pattern": how the yt-dlp kinds name their
    // files (file_names.hpp); today's names by default.
    FileNameChoice file_name;
};

// The longest address a download takes, from a tab or into the queue: far
// beyond any real one, and well within what one tool argument may be
// (Linux: 128 KiB; Windows: a command line of 32,767 characters in all).
inline constexpr std::size_t max_address_bytes = 8 * 1024;

// The longest "playlist_items" text, and the highest item number in it.
inline constexpr std::size_t max_playlist_items_bytes = 64 * 1024;
inline constexpr long long max_playlist_item = 1000000;

// Reads the page's options record (a value that is not an object reads as
// one without keys). Throws std::invalid_argument, in the user's words and
// naming the field, for a value of a type that cannot be used: a save folder
// that is not text, a resolution that is neither a whole number nor text,
// an image format that is not "original" or letters and digits, a cookie
// source other than "none", "file" and "signed_in", playlist items that are
// not a list of item numbers and ranges ("1-3,7,10-12"), and any bad value
// of the extras' keys (read_extra_choices() in extra_choices.hpp).
DownloadRequest read_request(DownloadKind kind, const std::string& address, const Json& options);

// The address as the tool is given it. A single item's address (and a
// profile's) loses what would make yt-dlp fetch the playlist or mix around
// it (youtube_url.hpp); a playlist's and an image's go as they are. Throws
// std::invalid_argument for an address that cannot be read as one.
std::string tool_address(DownloadKind kind, const std::string& address);

}  // namespace tessary::engine
