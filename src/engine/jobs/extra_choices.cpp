#include "engine/jobs/extra_choices.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <set>
#include <stdexcept>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "engine/jobs/arguments.hpp"
#include "engine/jobs/download_request.hpp"
#include "engine/jobs/options.hpp"
#include "engine/jobs/youtube_url.hpp"
#include "platform/run_tool.hpp"

namespace tessary::engine {
namespace {

using Words = std::invalid_argument;

// A value as the words show it: its JSON text, bounded.
std::string shown(const Json& value) {
    return utf8::bounded(value.dump(-1, ' ', false, Json::error_handler_t::replace), 300);
}

// Seconds as the words and yt-dlp read them: plain digits, never "1e+06".
std::string seconds_text(double seconds) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed).ptr;
    return std::string(text, end);
}

// The key's value, or none when it is absent or null (the default).
const Json* given(const Json& options, const char* key) {
    if (!options::is_present(options, key)) return nullptr;
    const Json& value = options.at(key);
    return value.is_null() ? nullptr : &value;
}

template <typename Choice>
struct Named {
    std::string_view name;
    Choice choice;
};

// `"a", "b" or "c"`.
template <typename Choice, std::size_t count>
std::string names_of(const Named<Choice> (&names)[count]) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += i + 1 == count ? " or " : ", ";
        text += "\"" + std::string(names[i].name) + "\"";
    }
    return text;
}

template <typename Choice, std::size_t count>
Choice one_of(const Json& options, const char* key, const std::string& what, const Named<Choice> (&names)[count]) {
    const Json* value = given(options, key);
    if (!value) return names[0].choice;
    for (const Named<Choice>& named : names)
        if (value->is_string() && value->get_ref<const std::string&>() == named.name) return named.choice;
    throw Words(what + " must be " + names_of(names) + "; got " + shown(*value) + ".");
}

constexpr Named<SubtitleSource> subtitle_sources[] = {
    {"author", SubtitleSource::author}, {"automatic", SubtitleSource::automatic}, {"both", SubtitleSource::both}};
constexpr Named<SubtitleMode> subtitle_modes[] = {{"beside", SubtitleMode::beside}, {"embed", SubtitleMode::embed}};
constexpr Named<ChapterChoice> chapter_choices[] = {
    {"keep", ChapterChoice::keep}, {"embed", ChapterChoice::embed}, {"split", ChapterChoice::split}};

bool yes_or_no(const Json& options, const char* key) {
    const Json* value = given(options, key);
    if (!value) return false;
    if (!value->is_boolean())
        throw Words("The option \"" + std::string(key) + "\" must be true or false, but it is " +
                    options::describe_type(*value) + ".");
    return value->get<bool>();
}

// A list of texts each of which `fits`, without repeats, in its first order.
// `what` names the list in the words ("The subtitle languages").
struct ListRule {
    std::string what;
    std::string example;  // `such as ["en", "pt-BR"]`
    std::size_t most;
    std::string (*unfit)(const Json& item);  // why an item does not fit, or ""
};

std::vector<std::string> text_list(const Json& options, const char* key, const ListRule& rule) {
    const Json* value = given(options, key);
    if (!value) return {};
    if (!value->is_array())
        throw Words(rule.what + " must be a list " + rule.example + ", but they are " + options::describe_type(*value) + ".");
    if (value->size() > rule.most)
        throw Words(rule.what + " may name at most " + std::to_string(rule.most) + "; got " +
                    std::to_string(value->size()) + ".");
    std::vector<std::string> texts;
    for (const Json& item : *value) {
        if (std::string problem = rule.unfit(item); !problem.empty())
            throw Words(rule.what + " hold " + shown(item) + ", which " + problem + ".");
        const std::string& text = item.get_ref<const std::string&>();
        if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(text);
    }
    return texts;
}

std::string unfit_language(const Json& item) {
    if (item.is_string() && is_language_code(item.get_ref<const std::string&>())) return "";
    return "is not a language code: two or three letters, then optional parts such as \"-BR\" (\"en\", \"pt-BR\", "
           "\"zh-Hant\")";
}

std::string category_names() {
    std::string text;
    for (std::string_view category : sponsorblock_categories) {
        if (!text.empty()) text += ", ";
        text += category;
    }
    return text;
}

std::string unfit_category(const Json& item) {
    for (std::string_view category : sponsorblock_categories)
        if (item.is_string() && item.get_ref<const std::string&>() == category) return "";
    return "is none of " + category_names();
}

ListRule sponsorblock_rule(const std::string& what) {
    return {"The SponsorBlock categories to " + what, "such as [\"sponsor\", \"intro\"]",
            std::size(sponsorblock_categories), unfit_category};
}

std::size_t characters_in(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::vector<std::string> chapter_titles(const Json& value) {
    const std::string what = "The time range's chapters";
    if (!value.is_array())
        throw Words(what + " must be a list of chapter titles, but they are " + options::describe_type(value) + ".");
    if (value.empty()) throw Words(what + " must name at least one chapter.");
    if (value.size() > max_chapter_titles)
        throw Words(what + " may name at most " + std::to_string(max_chapter_titles) + "; got " +
                    std::to_string(value.size()) + ".");
    std::vector<std::string> titles;
    for (const Json& item : value) {
        if (!item.is_string()) throw Words(what + " must be titles (text); got " + shown(item) + ".");
        const std::string& title = item.get_ref<const std::string&>();
        if (title.empty()) throw Words(what + " hold an empty title.");
        if (characters_in(title) > max_chapter_title_bytes)
            throw Words(what + " hold a title longer than " + std::to_string(max_chapter_title_bytes) + " characters.");
        if (title.find('\0') != std::string::npos)
            throw Words(what + " hold a title with a NUL character (U+0000), which cannot be passed to the download "
                               "tool: remove it.");
        if (std::find(titles.begin(), titles.end(), title) == titles.end()) titles.push_back(title);
    }
    return titles;
}

// The range's "start" or "end".
double seconds(const Json& range, const std::string& part) {
    const Json& value = range.at(part);
    if (!value.is_number() || value.get<double>() < 0 || value.get<double>() > max_time_range_seconds)
        throw Words("The time range's " + part + " must be a number of seconds from 0 to " +
                    seconds_text(max_time_range_seconds) + "; got " + shown(value) + ".");
    // -0 becomes 0: yt-dlp would read "*-0-3" as no span.
    return value.get<double>() + 0.0;
}

// The span's end against the source's length, when the page sent it.
void check_within_duration(const Json& range, const TimeRange& span) {
    if (!range.contains("duration") || range.at("duration").is_null()) return;
    const Json& duration = range.at("duration");
    if (!duration.is_number() || duration.get<double>() <= 0)
        throw Words("The time range's duration (the video's length) must be a number of seconds above 0; got " +
                    shown(duration) + ".");
    if (span.end > duration.get<double>())
        throw Words("The time range ends at " + seconds_text(span.end) + " s, beyond the end of the video at " +
                    seconds_text(duration.get<double>()) + " s.");
}

std::optional<TimeRange> time_range(const Json& options) {
    const Json* value = given(options, "time_range");
    if (!value) return std::nullopt;
    const std::string shape =
        "The time range must be {\"start\": seconds, \"end\": seconds} or {\"chapters\": [chapter titles]}";
    if (!value->is_object()) throw Words(shape + ", but it is " + options::describe_type(*value) + ".");
    const bool span = value->contains("start") && value->contains("end");
    const bool chapters = value->contains("chapters");
    bool known_parts = true;
    for (const auto& part : value->items())
        known_parts = known_parts && (part.key() == "start" || part.key() == "end" || part.key() == "chapters" ||
                                      part.key() == "duration");
    const bool half_span = value->contains("start") != value->contains("end");
    if (!known_parts || span == chapters || half_span) throw Words(shape + "; got " + shown(*value) + ".");
    TimeRange range;
    if (chapters) {
        range.chapters = chapter_titles(value->at("chapters"));
        return range;
    }
    range.start = seconds(*value, "start");
    range.end = seconds(*value, "end");
    if (range.end <= range.start)
        throw Words("The time range ends before it starts: from " + seconds_text(range.start) + " s to " +
                    seconds_text(range.end) + " s. Its end must come after its start.");
    check_within_duration(*value, range);
    return range;
}

// ---- Arguments ------------------------------------------------------------

// yt-dlp reads each language of --sub-langs as a pattern; a language code
// holds nothing a pattern reads specially, but "all" is yt-dlp's word for
// every language: written as a pattern, it is only the language "all".
std::string subtitle_languages_argument(const std::vector<std::string>& codes) {
    std::string joined;
    for (const std::string& code : codes) {
        if (!joined.empty()) joined += ",";
        joined += code == "all" ? "al[l]" : code;
    }
    return joined;
}

bool embeds_subtitles(const DownloadRequest& request) {
    return request.extras.subtitle_mode == SubtitleMode::embed && !is_audio(request.kind);
}

void append_subtitles(Arguments& list, const DownloadRequest& request) {
    const ExtraChoices& extras = request.extras;
    if (extras.subtitle_languages.empty()) return;
    list.insert(list.end(), {"--sub-langs", subtitle_languages_argument(extras.subtitle_languages)});
    if (extras.subtitle_source != SubtitleSource::automatic) list.push_back("--write-subs");
    if (extras.subtitle_source != SubtitleSource::author) list.push_back("--write-auto-subs");
    // yt-dlp keeps the files beside the video after embedding them when
    // --write-subs is given, unless told not to keep them.
    if (embeds_subtitles(request)) list.insert(list.end(), {"--embed-subs", "--compat-options", "no-keep-subs"});
}

std::string joined(const std::vector<std::string>& texts) {
    std::string text;
    for (const std::string& item : texts) text += (text.empty() ? "" : ",") + item;
    return text;
}

bool asks_for_sponsorblock(const ExtraChoices& extras) {
    return !extras.sponsorblock_remove.empty() || !extras.sponsorblock_mark.empty();
}

void append_sponsorblock(Arguments& list, const DownloadRequest& request) {
    const ExtraChoices& extras = request.extras;
    if (!asks_for_sponsorblock(extras) || !utils::is_youtube_address(request.address)) return;
    if (!extras.sponsorblock_remove.empty())
        list.insert(list.end(), {"--sponsorblock-remove", joined(extras.sponsorblock_remove)});
    if (!extras.sponsorblock_mark.empty())
        list.insert(list.end(), {"--sponsorblock-mark", joined(extras.sponsorblock_mark)});
}

// Each chapter's file goes into a folder named after the video, beside its
// whole file, as "01 - Intro.mp4"; a playlist's inside the playlist's folder.
std::string chapter_template(const DownloadRequest& request) {
    const std::string playlist_folder = is_playlist(request.kind) ? "%(playlist_title)s%(playlist_title&/|)s" : "";
    return "chapter:" + request.save_path.value_or(".") + "/" + playlist_folder +
           "%(title)s/%(section_number)02d - %(section_title)s.%(ext)s";
}

void append_chapters(Arguments& list, const DownloadRequest& request) {
    switch (request.extras.chapters) {
    case ChapterChoice::keep: return;
    case ChapterChoice::embed: list.push_back("--embed-chapters"); return;
    case ChapterChoice::split: list.insert(list.end(), {"--split-chapters", "-o", chapter_template(request)}); return;
    }
}

// A pattern that matches `title` exactly: every ASCII character other than
// a letter, a digit or "_" escaped (Python's patterns take "\" before any of
// them as the character itself), anchored at both ends.
std::string exact_title_pattern(const std::string& title) {
    std::string pattern = "\\A";
    for (char c : title) {
        const bool plain = static_cast<unsigned char>(c) >= 0x80 || ascii::is_letter_or_digit(c) || c == '_';
        if (!plain) pattern += '\\';
        pattern += c;
    }
    return pattern + "\\Z";
}

// Several chapters are saved as several files: their names then carry the
// chapter's title, or each would be taken for the one saved before it.
void name_each_section(Arguments& list) {
    static const std::string extension = ".%(ext)s";
    for (std::size_t i = 0; i + 1 < list.size(); ++i) {
        if (list[i] != "-o" || list[i + 1].starts_with("chapter:")) continue;
        std::string& name = list[i + 1];
        const std::size_t at = name.rfind(extension);
        if (at != std::string::npos) name.insert(at, " - %(section_title)s");
    }
}

void append_time_range(Arguments& list, const DownloadRequest& request) {
    const std::optional<TimeRange>& range = request.extras.time_range;
    if (!range) return;
    if (range->chapters.empty()) {
        list.insert(list.end(), {"--download-sections", "*" + seconds_text(range->start) + "-" + seconds_text(range->end)});
        return;
    }
    if (range->chapters.size() > 1) name_each_section(list);
    for (const std::string& title : range->chapters)
        list.insert(list.end(), {"--download-sections", exact_title_pattern(title)});
}

// The container the saved file ends in ("" for a format that is no text,
// whose job fails before any tool runs).
const std::string& container(const DownloadRequest& request) {
    return is_audio(request.kind) ? request.audio_format.text : request.video_format.text;
}

// The containers yt-dlp can put a thumbnail into.
bool holds_thumbnail(const std::string& container) {
    static const std::set<std::string> holders = {"mp4", "m4v", "mov", "mkv", "mka", "m4a", "mp3", "flac", "ogg", "opus"};
    return holders.contains(container);
}

std::string container_name(const std::string& container) {
    if (container == "webm") return "WebM";
    if (container == "opus") return "Opus";
    std::string name = container;
    for (char& c : name) c = ascii::to_upper(c);
    return name;
}

void append_embedding(Arguments& list, const DownloadRequest& request) {
    const ExtraChoices& extras = request.extras;
    if (extras.embed_metadata) {
        list.push_back("--embed-metadata");
        // yt-dlp embeds the chapters with the metadata unless told not to;
        // they go in only when "chapters" asks for them.
        if (extras.chapters != ChapterChoice::embed) list.push_back("--no-embed-chapters");
    }
    if (extras.embed_thumbnail && holds_thumbnail(container(request))) list.push_back("--embed-thumbnail");
}

}  // namespace

ExtraChoices read_extra_choices(const Json& options) {
    ExtraChoices extras;
    extras.subtitle_languages = text_list(options, "subtitle_languages",
                                          {"The subtitle languages", "of language codes such as [\"en\", \"pt-BR\"]",
                                           max_subtitle_languages, unfit_language});
    extras.subtitle_source = one_of(options, "subtitle_source", "The subtitle source", subtitle_sources);
    extras.subtitle_mode = one_of(options, "subtitle_mode", "The subtitle mode", subtitle_modes);
    extras.sponsorblock_remove = text_list(options, "sponsorblock_remove", sponsorblock_rule("remove"));
    extras.sponsorblock_mark = text_list(options, "sponsorblock_mark", sponsorblock_rule("mark"));
    for (const std::string& category : extras.sponsorblock_remove)
        if (std::find(extras.sponsorblock_mark.begin(), extras.sponsorblock_mark.end(), category) !=
            extras.sponsorblock_mark.end())
            throw Words("The SponsorBlock category \"" + category +
                        "\" is both to be removed and to be marked: choose one of the two.");
    extras.chapters = one_of(options, "chapters", "The chapter choice", chapter_choices);
    extras.time_range = time_range(options);
    extras.embed_metadata = yes_or_no(options, "embed_metadata");
    extras.embed_thumbnail = yes_or_no(options, "embed_thumbnail");
    return extras;
}

void append_extra_arguments(Arguments& list, const DownloadRequest& request) {
    append_subtitles(list, request);
    append_sponsorblock(list, request);
    append_chapters(list, request);
    append_time_range(list, request);
    append_embedding(list, request);
}

std::vector<std::string> extra_notes(const DownloadRequest& request) {
    const ExtraChoices& extras = request.extras;
    std::vector<std::string> notes;
    if (request.kind == DownloadKind::image || request.kind == DownloadKind::profile) return notes;
    if (asks_for_sponsorblock(extras) && !utils::is_youtube_address(request.address))
        notes.push_back("SponsorBlock was not used: it knows only YouTube videos, and this address is not YouTube's.");
    if (!extras.subtitle_languages.empty() && extras.subtitle_mode == SubtitleMode::embed && is_audio(request.kind))
        notes.push_back("The subtitles were written beside the file: an audio file cannot hold them.");
    if (extras.embed_thumbnail && !container(request).empty() && !holds_thumbnail(container(request)))
        notes.push_back("The thumbnail was not embedded: a " + container_name(container(request)) +
                        " file cannot hold one.");
    return notes;
}

bool cuts_a_part(const DownloadRequest& request) {
    return request.extras.time_range.has_value() && request.kind != DownloadKind::image &&
           request.kind != DownloadKind::profile;
}

std::optional<std::string> saved_cut_problem(const std::string& ffprobe_path, const std::string& file) {
    platform::LaunchOptions launch;
    launch.argv = {ffprobe_path, "-v", "error", "-show_entries", "stream=codec_type", "-of", "json", file};
    launch.hide_console_window = true;
    platform::RunOptions limits;
    limits.timeout = std::chrono::seconds(60);
    limits.max_output = 1024 * 1024;
    const std::string words = "the part asked for could not be cut out: the saved file holds no video or sound, "
                              "so it was removed. The site may not send parts of a file; try the whole video";
    try {
        const platform::RunResult run = platform::run_tool(launch, limits);
        // Without ffprobe nothing can be told: the file stands.
        if (run.start != platform::RunStart::started || run.timed_out || run.output_cut) return std::nullopt;
        if (run.exit_status != 0) return words;
        const Json answer = parse_outside_json(run.output);
        const Json streams = answer.is_object() ? answer.value("streams", Json::array()) : Json::array();
        if (!streams.is_array() || streams.empty()) return words;
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace tessary::engine
