#pragma once
// What a yt-dlp download may ask for beside its format: subtitles in chosen
// languages, SponsorBlock, chapters, a time range, and the metadata and
// thumbnail embedded in the file. Read with the rest of the request
// (read_request() in download_request.hpp), each bad value refused there in
// words naming its field; the tool's arguments are added at the end of the
// list arguments.cpp builds. With none of these keys the list is today's.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "engine/jobs/language_code.hpp"

namespace tessary::engine {

struct DownloadRequest;

// "subtitle_source": whose subtitles are fetched.
enum class SubtitleSource { author, automatic, both };
// "subtitle_mode": written beside the file, or put inside it.
enum class SubtitleMode { beside, embed };
// "chapters": the file as it comes, chapters embedded, or one file per chapter.
enum class ChapterChoice { keep, embed, split };

// "time_range": a span in seconds, or chapters named by their exact titles.
struct TimeRange {
    double start = 0;
    double end = 0;
    std::vector<std::string> chapters;  // when not empty, these chapters rather than the span
};

struct ExtraChoices {
    // "subtitle_languages": language codes. Empty: the older keys
    // "subtitle_choice" and "subtitle_lang" decide, as they always have.
    std::vector<std::string> subtitle_languages;
    SubtitleSource subtitle_source = SubtitleSource::author;
    SubtitleMode subtitle_mode = SubtitleMode::beside;
    // "sponsorblock_remove", "sponsorblock_mark": SponsorBlock's categories
    // (sponsorblock_categories), for YouTube addresses only.
    std::vector<std::string> sponsorblock_remove;
    std::vector<std::string> sponsorblock_mark;
    ChapterChoice chapters = ChapterChoice::keep;
    std::optional<TimeRange> time_range;  // none: the whole video
    bool embed_metadata = false;
    bool embed_thumbnail = false;
};

// The bounds of the lists and numbers.
inline constexpr std::size_t max_subtitle_languages = 100;
inline constexpr double max_time_range_seconds = 1000000;
inline constexpr std::size_t max_chapter_titles = 500;
inline constexpr std::size_t max_chapter_title_bytes = 500;

// SponsorBlock's categories, as yt-dlp and the page name them.
inline constexpr std::string_view sponsorblock_categories[] = {
    "sponsor", "selfpromo", "interaction", "intro", "outro", "preview", "music_offtopic", "filler"};


// Reads the keys above (absent or null: the defaults). Throws
// std::invalid_argument in the user's words, naming the field, for an
// unknown value, a value of the wrong type, a list too long, a language code
// that is not one, a category in both SponsorBlock lists, or a time range
// that ends before it starts or beyond the source's duration (which the page
// may send as "duration" inside "time_range", from its look at the address).
ExtraChoices read_extra_choices(const Json& options);

// Adds the choices' yt-dlp options to `list`, the request's whole list
// without the address. Only the yt-dlp kinds call it.
void append_extra_arguments(std::vector<std::string>& list, const DownloadRequest& request);

// What the job's report says of a choice that was left out: SponsorBlock
// for an address that is not YouTube's, a thumbnail for a container that
// cannot hold one, subtitles that an audio file cannot hold. Empty when
// every choice is used.
std::vector<std::string> extra_notes(const DownloadRequest& request);

// Whether the request cuts a part out of the video: its saved files are then
// checked with saved_cut_problem().
bool cuts_a_part(const DownloadRequest& request);

// Why the file a cut saved is no video or sound, in the user's words, or
// none when it holds a stream. ffmpeg cutting an MP4 whose index sits at its
// end, from a server that cannot send parts of a file, writes a file of a
// few hundred bytes with no stream in it and yt-dlp still ends well; ffprobe
// (`ffprobe_path`) reads what the file holds.
std::optional<std::string> saved_cut_problem(const std::string& ffprobe_path, const std::string& file);

}  // namespace tessary::engine
