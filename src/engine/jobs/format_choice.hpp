#pragma once
// Which of a source's formats a download takes: the video codec, HDR or not,
// the highest frame rate and the audio language. Read from the page's
// options record with the rest of a request (download_request.hpp); turned
// here, and only here, into yt-dlp's format selector and its sort keys
// (-S); and checked afterwards against what yt-dlp says it chose, so that a
// choice the source could not meet is told in words.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "engine/jobs/language_code.hpp"

namespace tessary::engine {

struct DownloadRequest;

// "video_codec".
enum class VideoCodec {
    best,        // the best there is, whatever its codec: today's choice
    compatible,  // H.264 video and AAC audio in MP4, which every player and editor opens
    avc,         // H.264
    vp9,
    av1,
};

// "hdr".
enum class HdrChoice {
    allow,  // HDR when it is the best there is: today's choice
    avoid,  // SDR first; HDR only when the source has nothing else
};

// The video kinds' keys ("video_codec", "hdr", "frame_rate") and every
// yt-dlp kind's "audio_language". Absent or null: the default written here,
// which gives today's arguments.
struct FormatChoice {
    VideoCodec codec = VideoCodec::best;
    HdrChoice hdr = HdrChoice::allow;
    // "frame_rate": the highest frame rate wanted, 1 to max_frame_rate;
    // none (the best there is) when absent. A format that states no frame
    // rate is let through, as the height limit lets one without a height.
    std::optional<int> frame_rate_limit;
    // "audio_language": a language code (is_language_code()), matched
    // exactly as yt-dlp reports the source's tracks; empty for "original":
    // the track the source marks as the original, which is also what the
    // named language falls back to when the source has no track in it.
    std::string audio_language;
};

inline constexpr int max_frame_rate = 1000;

// Reads the keys above. Throws std::invalid_argument, in the user's words
// and naming the field, for a value that is not one of the key's.
FormatChoice read_format_choice(const Json& options);


// The part of the choice that applies to the request's kind: an audio
// download takes only the audio language.
FormatChoice applied_format_choice(const DownloadRequest& request);

// yt-dlp's format selector: for a video, "bestvideo+bestaudio/best" with the
// height and frame rate limits ("<=?": a format that states neither is let
// through) and the chosen language first; for audio, "bestaudio/best" with
// the language first.
std::string format_selector(const DownloadRequest& request);

// The container the choice needs whatever "video_format" says ("mp4" for
// the compatible codec), or none.
std::optional<std::string> required_container(const FormatChoice& choice);

// The sort keys of a choice that has some ("-S", "lang,..."), appended to a
// video's argument list; nothing for today's choices.
void append_format_arguments(std::vector<std::string>& list, const DownloadRequest& request);

// ---- What yt-dlp chose --------------------------------------------------------

// What yt-dlp saved for one item: the codecs of its video and audio, the
// language of its audio and its video's dynamic range, each empty when
// yt-dlp did not say.
struct ChosenFormat {
    std::string vcodec;
    std::string acodec;
    std::string language;
    std::string dynamic_range;
};

// The choice asks for something a source may lack: a run then writes what
// it chose (chosen_format_template()), and the report says where it fell back.
bool may_fall_back(const FormatChoice& choice);

// The template of one line of yt-dlp's machine output per saved item
// ("--print-to-file after_move:TEMPLATE FILE"): the chosen formats' fields
// as JSON, the merged parts' and the whole's.
std::string chosen_format_template();

// One line written with that template; none when it is no such line.
std::optional<ChosenFormat> read_chosen_format(std::string_view line);

// Where what was saved is not what the choice asked for, in the user's
// words ("There is no German audio; the original (English) was saved."):
// one sentence per kind of fallback, with how many items it concerns when
// it is not all of them. Empty when every item got what was asked.
std::vector<std::string> fallback_notes(const FormatChoice& choice, const std::vector<ChosenFormat>& chosen);

}  // namespace tessary::engine
