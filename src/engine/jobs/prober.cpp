#include "engine/jobs/prober.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/jobs/arguments.hpp"
#include "engine/jobs/job_report.hpp"
#include "engine/jobs/language_code.hpp"
#include "engine/jobs/options.hpp"
#include "engine/jobs/tabs.hpp"
#include "base/ascii.hpp"
#include "base/random_hex.hpp"
#include "engine/tools/tool_launch.hpp"
#include "base/utf8.hpp"
#include "engine/jobs/youtube_url.hpp"
#include "platform/files.hpp"
#include "platform/run_tool.hpp"
#include "platform/utf8_path.hpp"

namespace tessary::engine {

namespace {

constexpr std::size_t max_text_bytes = 1000;
// A playlist's items: a page lists this many at most, each title cut
// shorter than the playlist's own, since thousands of them may come.
constexpr std::size_t max_items = 20000;
constexpr std::size_t max_item_title_bytes = 300;
// The highest item number a download may ask for (download_request.hpp).
constexpr long long max_item_index = 1000000;
constexpr std::size_t max_address_bytes = 4096;
// More than any source offers; a hostile description could list thousands.
constexpr std::size_t max_heights = 32;
constexpr long long max_height = 100000;

// The first of `keys` that holds non-empty text, bounded; null when none does.
Json text_of(const Json& info, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        auto found = info.find(key);
        if (found != info.end() && found->is_string() && !found->get<std::string>().empty())
            return utf8::bounded(found->get<std::string>(), max_text_bytes);
    }
    return nullptr;
}

bool is_web_address(const Json& value) {
    if (!value.is_string()) return false;
    const std::string& text = value.get_ref<const std::string&>();
    return text.size() <= max_address_bytes && (text.starts_with("https://") || text.starts_with("http://"));
}

// "thumbnail", or else the last of "thumbnails" (yt-dlp lists them from worst
// to best); only http(s) addresses of a sane length.
Json thumbnail_of(const Json& info) {
    if (auto found = info.find("thumbnail"); found != info.end() && is_web_address(*found)) return *found;
    auto list = info.find("thumbnails");
    if (list == info.end() || !list->is_array()) return nullptr;
    for (auto item = list->rbegin(); item != list->rend(); ++item) {
        if (!item->is_object()) continue;
        if (auto url = item->find("url"); url != item->end() && is_web_address(*url)) return *url;
    }
    return nullptr;
}

Json duration_of(const Json& info) {
    auto found = info.find("duration");
    if (found == info.end() || !found->is_number()) return nullptr;
    double seconds = found->get<double>();
    if (!std::isfinite(seconds) || seconds < 0) return nullptr;
    return seconds;
}

Json entry_count_of(const Json& info) {
    if (auto count = info.find("playlist_count"); count != info.end() && count->is_number_unsigned()) return *count;
    if (auto entries = info.find("entries"); entries != info.end() && entries->is_array()) return entries->size();
    return nullptr;
}

// The number yt-dlp gives an entry when it says so, else its place in the
// list: a full playlist's entries come in order from 1, missing ones
// (null) keeping their place.
long long item_index(const Json& entry, std::size_t position) {
    if (entry.is_object()) {
        auto index = entry.find("playlist_index");
        if (index != entry.end() && index->is_number_integer()) {
            long long value = index->get<long long>();
            if (value >= 1 && value <= max_item_index) return value;
        }
    }
    return static_cast<long long>(position) + 1;
}

Json item_of(const Json& entry, std::size_t position) {
    Json item = Json::object();
    item["index"] = item_index(entry, position);
    if (entry.is_object()) {
        auto title = entry.find("title");
        item["title"] = title != entry.end() && title->is_string() && !title->get_ref<const std::string&>().empty()
                            ? Json(utf8::bounded(title->get_ref<const std::string&>(), max_item_title_bytes))
                            : Json(nullptr);
        item["duration"] = duration_of(entry);
    } else {
        item["title"] = nullptr;
        item["duration"] = nullptr;
    }
    return item;
}

// Sets "items" (the first max_items entries) and "items_cut" (whether there
// were more).
void add_items(const Json& info, bool is_playlist, Json& summary) {
    Json items = Json::array();
    bool cut = false;
    auto entries = info.find("entries");
    if (is_playlist && entries != info.end() && entries->is_array()) {
        cut = entries->size() > max_items;
        const std::size_t count = std::min(entries->size(), max_items);
        for (std::size_t i = 0; i < count; ++i) items.push_back(item_of((*entries)[i], i));
    }
    summary["items"] = std::move(items);
    summary["items_cut"] = cut;
}

// A format's height when it carries video: yt-dlp marks audio-only formats
// with vcodec "none"; a format without a vcodec (a plain link) may be either.
void add_height(const Json& format, std::set<long long, std::greater<>>& heights) {
    if (!format.is_object()) return;
    if (auto vcodec = format.find("vcodec"); vcodec != format.end() && *vcodec == "none") return;
    auto height = format.find("height");
    if (height == format.end() || !height->is_number_integer()) return;
    long long value = height->get<long long>();
    if (value > 0 && value <= max_height) heights.insert(value);
}

Json heights_of(const Json& info) {
    std::set<long long, std::greater<>> heights;
    auto formats = info.find("formats");
    if (formats != info.end() && formats->is_array()) {
        for (const Json& format : *formats) add_height(format, heights);
    } else {
        add_height(info, heights);
    }
    Json list = Json::array();
    for (long long height : heights) {
        if (list.size() == max_heights) break;
        list.push_back(height);
    }
    return list;
}

}  // namespace

// yt-dlp prints its description as one line on standard output; the same
// pipe carries standard error, so the description is the last line that
// starts an object.
std::string_view description_line(std::string_view output) {
    std::size_t end = output.size();
    while (end > 0) {
        std::size_t start = output.rfind('\n', end - 1);
        start = start == std::string_view::npos ? 0 : start + 1;
        std::string_view line = output.substr(start, end - start);
        if (line.starts_with("{")) return line;
        end = start == 0 ? 0 : start - 1;
    }
    return {};
}

// yt-dlp's last "ERROR: " line without its prefix, or "" when there is none.
std::string last_error(std::string_view output) {
    static constexpr std::string_view prefix = "ERROR: ";
    std::string_view found;
    for (std::size_t start = 0; start < output.size();) {
        std::size_t end = output.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = output.size();
        std::string_view line = output.substr(start, end - start);
        if (line.starts_with(prefix)) found = line.substr(prefix.size());
        start = end + 1;
    }
    return utf8::bounded(found, 300);
}

// The look's words for what it found nothing at: a failure the download
// would word for the user is said in the same words, as what is so rather
// than as a download that failed ("The address was not found on the site
// (HTTP 404): ..."); any other error of the tool after "No media found".
std::string nothing_found_words(const std::string& error) {
    if (std::optional<KnownFailure> failure = known_failure(error)) {
        std::string words = failure->sentence() + " " + failure->next_step;
        // A sentence may begin with a tool's name, which is written in lower case.
        const bool names_a_tool = words.starts_with("yt-dlp") || words.starts_with("ffmpeg");
        if (!words.empty() && !names_a_tool) words[0] = ascii::to_upper(words[0]);
        return words;
    }
    return "No media found at this address" + (error.empty() ? std::string(".") : ": " + error);
}

namespace {
// ---- What the source offers to choose from ----------------------------------
// Each list is bounded: a hostile description may list a million formats.
// What is cut is said in the answer ("formats_cut" and the like).
constexpr std::size_t max_video_formats = 200;
constexpr std::size_t max_audio_languages = 100;
constexpr std::size_t max_audio_codecs = 8;
constexpr std::size_t max_bitrates = 16;
constexpr std::size_t max_subtitle_languages = 300;
constexpr std::size_t max_chapters = 500;
// A chapter is chosen back by its exact title, which a request takes up to
// this long: a longer one could never be chosen, so it is not offered.
constexpr std::size_t max_chapter_title_bytes = 500;
constexpr std::size_t max_language_name_bytes = 100;
constexpr std::size_t max_codec_name_bytes = 20;
constexpr double max_frame_rate = 1000;
constexpr double max_bitrate = 100000;  // kbit/s
// Sizes above 2^53 bytes cannot be told apart in the page's numbers.
constexpr double max_size = 9007199254740992.0;

// The member `key` of an object, when it holds a value of that type.
const std::string* string_member(const Json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

std::optional<double> number_member(const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_number()) return std::nullopt;
    const double value = found->get<double>();
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// yt-dlp's codec strings ("avc1.64001f", "vp09.00.10.08", "mp4a.40.2") by
// family; any other by the name before its first dot, in lower case, or ""
// when that is no plain name.
std::string codec_family(std::string_view codec) {
    std::string name;
    for (char c : codec.substr(0, codec.find('.'))) {
        if (!ascii::is_letter_or_digit(c) && c != '-' && c != '_') return "";
        name.push_back(ascii::to_lower(c));
    }
    if (name.empty() || name.size() > max_codec_name_bytes || name == "none") return "";
    static const std::map<std::string, std::string, std::less<>> families = {
        {"avc1", "avc"}, {"avc3", "avc"}, {"h264", "avc"},  {"avc", "avc"},  {"vp09", "vp9"},
        {"vp9", "vp9"},  {"av01", "av1"}, {"av1", "av1"},   {"hev1", "hevc"}, {"hvc1", "hevc"},
        {"h265", "hevc"}, {"hevc", "hevc"}, {"mp4a", "aac"}, {"aac", "aac"},  {"ec-3", "eac3"},
        {"ac-3", "ac3"}};
    auto family = families.find(name);
    return family != families.end() ? family->second : name;
}

// yt-dlp marks audio-only formats with vcodec "none" and video-only ones
// with acodec "none"; a format that says nothing may carry either.
bool says_none(const Json& format, const char* key) {
    const std::string* codec = string_member(format, key);
    return codec && *codec == "none";
}

// The formats yt-dlp lists, or the description itself when it is one
// format (a plain link).
std::vector<const Json*> formats_of(const Json& info) {
    std::vector<const Json*> formats;
    auto list = info.find("formats");
    if (list != info.end() && list->is_array()) {
        for (const Json& format : *list)
            if (format.is_object()) formats.push_back(&format);
    } else {
        formats.push_back(&info);
    }
    return formats;
}

Json size_of(const Json& format) {
    for (const char* key : {"filesize", "filesize_approx"}) {
        std::optional<double> size = number_member(format, key);
        if (size && *size >= 0 && *size <= max_size) return static_cast<long long>(*size);
    }
    return nullptr;
}

// "HDR10", "HDR10+", "HDR12", "HLG", "DV": HDR; "SDR" or nothing: not.
bool is_hdr(const Json& format) {
    const std::string* range = string_member(format, "dynamic_range");
    return range && !range->empty() && *range != "SDR";
}

// One row per kind of video the source has: {"height", "frame_rate" (or
// null), "codec" (a family or null), "hdr", "size" (the largest known, or
// null)}, highest first; the lowest are cut.
void add_video_formats(const std::vector<const Json*>& formats, Json& summary) {
    struct Key {
        long long height;
        double frame_rate;  // 0: not said
        std::string codec;
        bool hdr;
        auto operator<=>(const Key&) const = default;
    };
    std::map<Key, Json, std::greater<>> rows;
    bool cut = false;
    for (const Json* format : formats) {
        if (says_none(*format, "vcodec")) continue;
        auto height = format->find("height");
        if (height == format->end() || !height->is_number_integer()) continue;
        const long long value = height->get<long long>();
        if (value <= 0 || value > max_height) continue;
        std::optional<double> fps = number_member(*format, "fps");
        const double frame_rate = fps && *fps > 0 && *fps <= max_frame_rate ? *fps : 0;
        const std::string* vcodec = string_member(*format, "vcodec");
        const Key key{value, frame_rate, vcodec ? codec_family(*vcodec) : "", is_hdr(*format)};
        Json size = size_of(*format);
        auto row = rows.find(key);
        if (row == rows.end()) {
            if (rows.size() == max_video_formats) {
                // The highest are kept, whatever order they come in.
                cut = true;
                auto lowest = std::prev(rows.end());
                if (!(key > lowest->first)) continue;
                rows.erase(lowest);
            }
            rows.emplace(key, Json{{"height", key.height},
                                   {"frame_rate", key.frame_rate > 0 ? Json(key.frame_rate) : Json(nullptr)},
                                   {"codec", key.codec.empty() ? Json(nullptr) : Json(key.codec)},
                                   {"hdr", key.hdr},
                                   {"size", size}});
        } else if (size.is_number() && (!row->second["size"].is_number() || size > row->second["size"])) {
            row->second["size"] = size;
        }
    }
    Json list = Json::array();
    for (auto& [key, row] : rows) list.push_back(std::move(row));
    summary["formats"] = std::move(list);
    summary["formats_cut"] = cut;
}

// A readable name for a language from a format's note: its first part
// ("Deutsch", "English (original)"; YouTube's "English (United States)
// original (default), medium" without the marks and the quality), unless the
// note says something else: yt-dlp writes "DASH audio" or a quality there
// for sources that name no language.
Json language_name(const Json& format) {
    const std::string* note = string_member(format, "format_note");
    if (!note) return nullptr;
    std::string_view name = std::string_view(*note).substr(0, note->find(", "));
    // Whether it is the original is told apart (language_preference).
    for (std::string_view mark : {" (default)", " original"})
        if (name.ends_with(mark)) name.remove_suffix(mark.size());
    std::string lower;
    for (char c : name) lower.push_back(ascii::to_lower(c));
    if (lower.empty() || lower.find("dash") != std::string::npos || lower.find("audio") != std::string::npos)
        return nullptr;
    for (std::string_view quality : {"tiny", "ultralow", "low", "medium", "high", "default", "drc"})
        if (lower == quality) return nullptr;
    return utf8::bounded(name, max_language_name_bytes);
}

struct AudioLanguage {
    Json name;
    std::optional<double> preference;  // the highest language_preference of its formats
    std::set<std::string> codecs;
    std::set<long long, std::greater<>> bitrates;
};

// Which languages are the original: those the site marks highest through
// language_preference, when the marks tell some language apart from another.
// A source that marks nothing has no original to name.
void mark_originals(const std::map<std::string, AudioLanguage>& languages, Json& list) {
    std::optional<double> highest;
    bool some_lower = false;
    for (const auto& [code, language] : languages) {
        if (language.preference && (!highest || *language.preference > *highest)) highest = language.preference;
    }
    for (const auto& [code, language] : languages) {
        if (!language.preference || *language.preference < *highest) some_lower = true;
    }
    const bool marked = highest && (some_lower || languages.size() == 1);
    std::size_t i = 0;
    for (const auto& [code, language] : languages) {
        list[i++]["original"] = marked && language.preference && *language.preference == *highest;
    }
}

// Each language the source's audio comes in: {"code", "name" (or null),
// "original", "codecs" (families), "bitrates" (kbit/s, highest first)}.
void add_audio_languages(const std::vector<const Json*>& formats, Json& summary) {
    std::map<std::string, AudioLanguage> languages;
    bool cut = false;
    for (const Json* format : formats) {
        if (says_none(*format, "acodec")) continue;
        const std::string* code = string_member(*format, "language");
        if (!code || !is_language_code(*code)) continue;
        auto found = languages.find(*code);
        if (found == languages.end()) {
            if (languages.size() == max_audio_languages) {
                cut = true;
                continue;
            }
            found = languages.emplace(*code, AudioLanguage{}).first;
        }
        AudioLanguage& language = found->second;
        if (language.name.is_null()) language.name = language_name(*format);
        std::optional<double> preference = number_member(*format, "language_preference");
        if (preference && (!language.preference || *preference > *language.preference)) language.preference = preference;
        if (const std::string* acodec = string_member(*format, "acodec")) {
            std::string family = codec_family(*acodec);
            if (!family.empty() && language.codecs.size() < max_audio_codecs) language.codecs.insert(family);
        }
        std::optional<double> bitrate = number_member(*format, "abr");
        if (bitrate && *bitrate > 0 && *bitrate <= max_bitrate && language.bitrates.size() < max_bitrates)
            language.bitrates.insert(std::llround(*bitrate));
    }
    Json list = Json::array();
    for (const auto& [code, language] : languages) {
        list.push_back({{"code", code},
                        {"name", language.name},
                        {"original", false},
                        {"codecs", language.codecs},
                        {"bitrates", language.bitrates}});
    }
    mark_originals(languages, list);
    summary["audio_languages"] = std::move(list);
    summary["audio_languages_cut"] = cut;
}

// A subtitle list of yt-dlp's ({"de": [{"ext", "url", "name"}, ...]}) as
// [{"code", "name" or null}], in yt-dlp's order; `budget` is what may still be
// listed across both lists.
Json subtitle_languages(const Json& info, const char* key, std::size_t& budget, bool& cut) {
    Json list = Json::array();
    auto found = info.find(key);
    if (found == info.end() || !found->is_object()) return list;
    for (const auto& [code, tracks] : found->items()) {
        if (!is_language_code(code) || !tracks.is_array() || tracks.empty()) continue;
        if (budget == 0) {
            cut = true;
            break;
        }
        --budget;
        Json name = nullptr;
        for (const Json& track : tracks) {
            if (!track.is_object()) continue;
            const std::string* text = string_member(track, "name");
            if (text && !text->empty()) {
                name = utf8::bounded(*text, max_language_name_bytes);
                break;
            }
        }
        list.push_back({{"code", code}, {"name", name}});
    }
    return list;
}

void add_subtitles(const Json& info, Json& summary) {
    std::size_t budget = max_subtitle_languages;
    bool cut = false;
    Json author = subtitle_languages(info, "subtitles", budget, cut);
    Json automatic = subtitle_languages(info, "automatic_captions", budget, cut);
    summary["subtitles"] = {{"author", std::move(author)}, {"automatic", std::move(automatic)}};
    summary["subtitles_cut"] = cut;
}

// [{"title", "start", "end" (or null)}] in yt-dlp's order; a chapter without
// a title or a sane start is left out.
void add_chapters(const Json& info, Json& summary) {
    Json list = Json::array();
    bool cut = false;
    auto chapters = info.find("chapters");
    if (chapters != info.end() && chapters->is_array()) {
        for (const Json& chapter : *chapters) {
            if (!chapter.is_object()) continue;
            const std::string* title = string_member(chapter, "title");
            std::optional<double> start = number_member(chapter, "start_time");
            std::optional<double> end = number_member(chapter, "end_time");
            if (!title || title->empty() || title->size() > max_chapter_title_bytes || !start || *start < 0) continue;
            if (list.size() == max_chapters) {
                cut = true;
                break;
            }
            list.push_back({{"title", *title},
                            {"start", *start},
                            {"end", end && *end >= *start ? Json(*end) : Json(nullptr)}});
        }
    }
    summary["chapters"] = std::move(list);
    summary["chapters_cut"] = cut;
}

void add_choices(const Json& info, Json& summary) {
    const std::vector<const Json*> formats = formats_of(info);
    add_video_formats(formats, summary);
    add_audio_languages(formats, summary);
    add_subtitles(info, summary);
    add_chapters(info, summary);
}

// A preview's probe runs under its own key, so that it never ends the
// tab's look (nor the look it).
constexpr std::string_view preview_key_prefix = "name#";

constexpr const char* extension_note =
    "The extension may still change when the file is converted after its download.";

// The playlist item a preview names: the first the request chooses, or the
// first of the playlist.
std::string first_chosen_item(const DownloadRequest& request) {
    if (!request.playlist_items) return "1";
    const std::string& items = *request.playlist_items;
    return items.substr(0, items.find_first_of(",-"));
}

// The download's own arguments, with the private cookie file in place of the
// request's and yt-dlp told to name the file rather than download it. The
// name comes as JSON text (%(...)j), one line that no message of yt-dlp's
// on the shared pipe resembles.
Arguments file_name_preview_arguments(Arguments list, const DownloadRequest& asked, const std::string& cookie_file,
                                      const std::string& url) {
    if (asked.cookie_file && !cookie_file.empty()) replace_cookie_file_argument(list, asked.cookie_file->text, cookie_file);
    list.insert(list.end(), {"--simulate", "--no-warnings", "--print", "%(filename)j"});
    if (is_playlist(asked.kind)) list.insert(list.end(), {"--playlist-items", first_chosen_item(asked)});
    list.push_back(url);
    return list;
}

// The first file name yt-dlp printed: a line that is one JSON text.
std::optional<std::string> printed_file_name(std::string_view output) {
    for (std::size_t start = 0; start < output.size();) {
        std::size_t end = output.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = output.size();
        const std::string_view line = output.substr(start, end - start);
        start = end + 1;
        if (!line.starts_with('"')) continue;
        try {
            const Json name = parse_outside_json(utf8::sanitize(line));
            if (name.is_string() && !name.get_ref<const std::string&>().empty()) return name.get<std::string>();
        } catch (const JsonInputError&) {
            // Not the name: a line of some other output that begins so.
        }
    }
    return std::nullopt;
}

// yt-dlp's refusal of its options ("yt-dlp: error: invalid output template
// ..."), which it says on a line of its own before it stops; "" when none.
std::string option_error(std::string_view output) {
    static constexpr std::string_view marker = ": error: ";
    const std::size_t at = output.rfind(marker);
    if (at == std::string_view::npos) return "";
    const std::string_view rest = output.substr(at + marker.size());
    return utf8::bounded(rest.substr(0, rest.find_first_of("\r\n")), 300);
}

std::string no_name_words(std::string_view output) {
    if (std::string error = last_error(output); !error.empty()) return nothing_found_words(error);
    if (std::string error = option_error(output); !error.empty()) return "yt-dlp could not name the file: " + error + ".";
    return "yt-dlp named no file for this address.";
}

// The printed name as the user meets it: the path under the save folder.
// yt-dlp keeps every name under it (file_names.hpp); should one not be,
// the preview says so rather than showing a name the download would not
// give.
std::string name_in_save_folder(const std::string& printed, const std::string& save_path) {
    const std::filesystem::path folder = platform::path_from_utf8(save_path).lexically_normal();
    const std::filesystem::path relative = platform::path_from_utf8(printed).lexically_normal().lexically_relative(folder);
    if (relative.empty() || relative == "." || *relative.begin() == "..")
        throw ProbeError("yt-dlp would not name a file inside the save folder (" + utf8::bounded(printed, 300) +
                         "): choose another file name.");
    return utf8::bounded(platform::utf8_from_path(relative), max_text_bytes);
}

constexpr const char* missing_ytdlp_words =
    "yt-dlp is not installed yet, so the address cannot be looked at. Get tools, under the header, installs it.";

}  // namespace

DownloadKind probe_kind(const std::string& tab_id) {
    if (tab_id == tabs::audio) return DownloadKind::audio;
    if (tab_id == tabs::video_playlist) return DownloadKind::video_playlist;
    if (tab_id == tabs::audio_playlist) return DownloadKind::audio_playlist;
    return DownloadKind::video;
}

bool is_probe_tab(const std::string& tab_id) {
    return tab_id == tabs::video || tab_id == tabs::audio || tab_id == tabs::video_playlist ||
           tab_id == tabs::audio_playlist;
}

Json probe_summary(const Json& info) {
    if (!info.is_object()) throw ProbeError("No media found at this address: yt-dlp described no object.");
    auto type = info.find("_type");
    const bool is_playlist = type != info.end() && (*type == "playlist" || *type == "multi_video");
    Json summary = Json::object();
    summary["title"] = text_of(info, {"title", "fulltitle"});
    summary["thumbnail"] = thumbnail_of(info);
    summary["duration"] = duration_of(info);
    summary["uploader"] = text_of(info, {"uploader", "channel", "uploader_id"});
    summary["is_playlist"] = is_playlist;
    summary["entries"] = is_playlist ? entry_count_of(info) : Json(nullptr);
    summary["heights"] = heights_of(info);
    add_items(info, is_playlist, summary);
    add_choices(info, summary);
    return summary;
}

// ---- Prober -----------------------------------------------------------------

struct Prober::Probe {
    platform::RunCancel cancel;
    Stop stop = Stop::none;  // guarded by Prober::mutex_
};

Prober::Prober(std::string ytdlp_path, ProbeLimits limits, CookiePlaces cookies)
    : ytdlp_path_(std::move(ytdlp_path)), limits_(limits), cookie_places_(std::move(cookies)) {}

Prober::~Prober() { stop_all(); }

Json Prober::probe_url(const std::string& tab_id, const std::string& url, const Json& options) {
    _check_request(tab_id, url);
    return probe(tab_id, read_request(probe_kind(tab_id), url, options));
}

Json Prober::probe(const std::string& tab_id, const DownloadRequest& request) {
    _check_request(tab_id, request.address);
    // The single-item kinds download the address cleaned of its playlist, so
    // that is what is described.
    const bool single = request.kind == DownloadKind::video || request.kind == DownloadKind::audio;
    const std::string url = single ? utils::clean_youtube_url(request.address) : request.address;
    const platform::RunResult run = _run(tab_id, request, [&url](const std::string& cookie_file) {
        std::vector<std::string> list = {"--dump-single-json", "--flat-playlist", "--no-warnings"};
        if (!cookie_file.empty()) list.insert(list.end(), {"--cookies", cookie_file});
        list.push_back(url);
        return list;
    });
    // The exit status is not read: a playlist with one broken entry still
    // describes itself, and a failure leaves no description behind.
    std::string_view line = description_line(run.output);
    if (line.empty()) throw ProbeError(nothing_found_words(last_error(run.output)));
    try {
        return probe_summary(parse_outside_json(utf8::sanitize(line)));
    } catch (const JsonInputError& e) {
        throw ProbeError("No media found at this address: yt-dlp's description could not be read (" +
                         std::string(e.what()) + ").");
    }
}

Json Prober::preview_file_name(const std::string& tab_id, const DownloadRequest& request) {
    if (!is_probe_tab(tab_id))
        throw std::invalid_argument("Only the video, audio and playlist tabs name their files before downloading.");
    check_not_an_option(request.address);
    const DownloadRequest asked = with_cookie_source(request, cookie_places_);
    // Built before anything runs: a request without a save folder, or with
    // an option that is no text, is refused as its download would be.
    const Arguments download = download_arguments(asked);
    const std::string url = tool_address(request.kind, request.address);
    const platform::RunResult run =
        _run(std::string(preview_key_prefix) + tab_id, request, [&](const std::string& cookie_file) {
            return file_name_preview_arguments(download, asked, cookie_file, url);
        });
    const std::optional<std::string> printed = printed_file_name(run.output);
    if (!printed) throw ProbeError(no_name_words(run.output));
    return {{"name", name_in_save_folder(*printed, *asked.save_path)}, {"note", extension_note}};
}

platform::RunResult Prober::_run(const std::string& key, const DownloadRequest& request, const ArgumentsFor& arguments) {
    // yt-dlp writes its cookie jar back over the file it is given when it
    // ends, and a probe is killed whenever the address changes: it gets a
    // private copy.
    const DownloadRequest asked = with_cookie_source(request, cookie_places_);
    std::unique_ptr<CookieCopy> cookies;
    if (asked.cookie_file) {
        if (!asked.cookie_file->problem.empty()) throw options::NotText(asked.cookie_file->problem);
        try {
            cookies = std::make_unique<CookieCopy>(cookie_places_, platform::path_from_utf8(asked.cookie_file->text));
        } catch (const CookieCopyError& e) {
            throw ProbeError("No media found at this address: " + std::string(e.what()));
        }
    }
    const platform::LaunchOptions launch =
        _launch_options(arguments(cookies ? platform::utf8_from_path(cookies->path()) : ""));
    std::shared_ptr<Probe> probe = _register(key);
    platform::RunOptions options;
    options.timeout = limits_.timeout;
    options.max_output = limits_.max_output_bytes;
    options.cancel = &probe->cancel;
    platform::RunResult run;
    try {
        run = platform::run_tool(launch, options);
    } catch (const platform::ProcessError&) {
        _finish(key, probe);
        throw;
    }
    const Stop stopped = _finish(key, probe);
    if (run.start == platform::RunStart::failed) {
        std::error_code error;
        if (!std::filesystem::exists(platform::path_from_utf8(ytdlp_path_), error)) throw ProbeError(missing_ytdlp_words);
        throw ProbeError("yt-dlp could not be started: " + run.start_error);
    }
    if (stopped != Stop::none) throw ProbeError(_stop_words(stopped));
    if (run.timed_out) throw ProbeError(_stop_words(Stop::timed_out));
    if (run.output_cut) throw ProbeError(_stop_words(Stop::too_much_output));
    return run;
}

void Prober::_check_request(const std::string& tab_id, const std::string& url) {
    if (!is_probe_tab(tab_id) && !tab_id.starts_with(queue_probe_prefix))
        throw std::invalid_argument("Only the video, audio and playlist tabs look at an address before downloading.");
    check_not_an_option(url);
}

platform::LaunchOptions Prober::_launch_options(std::vector<std::string> arguments) const {
    platform::LaunchOptions launch;
    launch.argv = {ytdlp_path_};
    launch.argv.insert(launch.argv.end(), std::make_move_iterator(arguments.begin()),
                       std::make_move_iterator(arguments.end()));
    launch.environment = tool_environment(ytdlp_path_);
    launch.hide_console_window = true;
    return launch;
}

std::shared_ptr<Prober::Probe> Prober::_register(const std::string& tab_id) {
    auto probe = std::make_shared<Probe>();
    std::shared_ptr<Probe> older;
    {
        // Registered before its tool starts: stop_all() either comes first
        // (and nothing starts) or finds the probe and cancels it, which keeps
        // its tool from starting or kills it.
        std::lock_guard lock(mutex_);
        if (closing_) throw ProbeError("The program is closing.");
        older = std::exchange(running_[tab_id], probe);
    }
    if (older) _stop(older, Stop::replaced);
    return probe;
}

void Prober::_stop(const std::shared_ptr<Probe>& probe, Stop reason) {
    {
        std::lock_guard lock(mutex_);
        if (probe->stop != Stop::none) return;
        probe->stop = reason;
    }
    try {
        probe->cancel.cancel();
    } catch (const platform::ProcessError&) {
        // Nothing more can be done; the time limit is the last resort.
    }
}

Prober::Stop Prober::_finish(const std::string& tab_id, const std::shared_ptr<Probe>& probe) {
    std::lock_guard lock(mutex_);
    auto entry = running_.find(tab_id);
    if (entry != running_.end() && entry->second == probe) running_.erase(entry);
    return probe->stop;
}

std::string Prober::_stop_words(Stop reason) const {
    switch (reason) {
    case Stop::replaced:
        return "A newer look at this tab's address replaced this one.";
    case Stop::timed_out:
        return "No media found at this address: it gave no answer within " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limits_.timeout).count()) +
               " seconds.";
    case Stop::closing:
        return "The program is closing.";
    case Stop::too_much_output:
        return "No media found at this address: its description is longer than " +
               std::to_string(limits_.max_output_bytes) + " bytes.";
    case Stop::none:
        break;
    }
    return "";
}

void Prober::stop_all() {
    std::vector<std::shared_ptr<Probe>> probes;
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        for (const auto& [tab, probe] : running_) probes.push_back(probe);
    }
    for (const auto& probe : probes) _stop(probe, Stop::closing);
}

}  // namespace tessary::engine
