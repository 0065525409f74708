#include "engine/jobs/format_choice.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "engine/jobs/download_request.hpp"
#include "engine/jobs/options.hpp"

namespace tessary::engine {
namespace {

// ---- Reading -----------------------------------------------------------------

// A value as a refusal shows it: text in quotes (bounded), a number or
// true/false as it is, a list or record by its type.
std::string shown(const Json& value) {
    if (value.is_string()) return "\"" + utf8::bounded(value.get_ref<const std::string&>(), 100) + "\"";
    if (value.is_number() || value.is_boolean()) return value.dump();
    return options::describe_type(value);
}

// The key's value when it is present and not null.
const Json* given(const Json& options, const char* key) {
    if (!options.is_object() || !options::is_present(options, key)) return nullptr;
    const Json& value = options.at(key);
    return value.is_null() ? nullptr : &value;
}

template <typename Choice, std::size_t N>
Choice named_choice(const Json& options, const char* key, const std::array<std::pair<const char*, Choice>, N>& names,
                    Choice fallback, const std::string& refusal) {
    const Json* value = given(options, key);
    if (!value) return fallback;
    if (value->is_string()) {
        for (const auto& [name, choice] : names)
            if (*value == name) return choice;
    }
    throw std::invalid_argument(refusal + "; got " + shown(*value) + ".");
}

constexpr std::array<std::pair<const char*, VideoCodec>, 5> codec_names = {{
    {"best", VideoCodec::best},
    {"compatible", VideoCodec::compatible},
    {"avc", VideoCodec::avc},
    {"vp9", VideoCodec::vp9},
    {"av1", VideoCodec::av1},
}};

constexpr std::array<std::pair<const char*, HdrChoice>, 2> hdr_names = {{
    {"allow", HdrChoice::allow},
    {"avoid", HdrChoice::avoid},
}};

std::optional<int> frame_rate_limit(const Json& options) {
    const Json* value = given(options, "frame_rate");
    if (!value) return std::nullopt;
    if (value->is_number_integer()) {
        const long long rate = value->get<long long>();
        if (rate >= 1 && rate <= max_frame_rate) return static_cast<int>(rate);
    }
    throw std::invalid_argument("The frame rate must be a whole number from 1 to " + std::to_string(max_frame_rate) +
                                ", the highest wanted; got " + shown(*value) + ".");
}

std::string audio_language(const Json& options) {
    const Json* value = given(options, "audio_language");
    if (!value || *value == "original") return "";
    if (value->is_string() && is_language_code(value->get_ref<const std::string&>())) return value->get<std::string>();
    throw std::invalid_argument(
        "The audio language must be \"original\" or a language code such as \"en\", \"de\" or \"pt-BR\"; got " +
        shown(*value) + ".");
}

// ---- Arguments ---------------------------------------------------------------

std::string video_limits(const DownloadRequest& request) {
    std::string limits;
    if (request.height_limit) limits += "[height<=?" + *request.height_limit + "]";
    if (request.format.frame_rate_limit) limits += "[fps<=?" + std::to_string(*request.format.frame_rate_limit) + "]";
    return limits;
}

// ---- What yt-dlp chose ---------------------------------------------------------

constexpr std::size_t max_field_bytes = 100;

std::string text_field(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return "";
    return utf8::bounded(object[key].get_ref<const std::string&>(), max_field_bytes);
}

bool has_codec(const std::string& codec) { return !codec.empty() && codec != "none"; }

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), ascii::to_lower);
    return text;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The codec families the choices name, from the codec strings yt-dlp
// reports ("avc1.42c00c", "h264", "vp09.00.10.08", "vp9", "av01.0.00M.08").
std::optional<VideoCodec> video_family(const std::string& vcodec) {
    const std::string codec = lower(vcodec);
    if (starts_with(codec, "avc") || starts_with(codec, "h264")) return VideoCodec::avc;
    if (starts_with(codec, "vp09") || starts_with(codec, "vp9")) return VideoCodec::vp9;
    if (starts_with(codec, "av01") || starts_with(codec, "av1")) return VideoCodec::av1;
    return std::nullopt;
}

std::string codec_choice_name(VideoCodec codec) {
    switch (codec) {
    case VideoCodec::avc: return "H.264";
    case VideoCodec::vp9: return "VP9";
    case VideoCodec::av1: return "AV1";
    case VideoCodec::best:
    case VideoCodec::compatible: break;
    }
    return "";
}

std::string video_codec_name(const std::string& vcodec) {
    const std::string codec = lower(vcodec);
    if (const std::optional<VideoCodec> family = video_family(codec)) return codec_choice_name(*family);
    if (starts_with(codec, "hev") || starts_with(codec, "hvc") || starts_with(codec, "h265")) return "H.265";
    if (starts_with(codec, "vp8")) return "VP8";
    return vcodec;
}

bool is_aac(const std::string& acodec) {
    const std::string codec = lower(acodec);
    return starts_with(codec, "mp4a") || starts_with(codec, "aac");
}

std::string audio_codec_name(const std::string& acodec) {
    const std::string codec = lower(acodec);
    if (is_aac(codec)) return "AAC";
    if (codec == "opus") return "Opus";
    if (codec == "vorbis") return "Vorbis";
    if (codec == "mp3") return "MP3";
    if (starts_with(codec, "ac-3") || codec == "ac3") return "AC-3";
    if (starts_with(codec, "ec-3") || codec == "eac3") return "E-AC-3";
    return acodec;
}

// English names of the languages sources use most, by their two- and
// three-letter codes; any other code is shown as it is.
constexpr std::array<std::pair<std::string_view, std::string_view>, 62> language_names = {{
    {"ar", "Arabic"},     {"ara", "Arabic"},    {"bn", "Bengali"},    {"ben", "Bengali"},   {"cs", "Czech"},
    {"ces", "Czech"},     {"da", "Danish"},     {"dan", "Danish"},    {"de", "German"},     {"deu", "German"},
    {"ger", "German"},    {"el", "Greek"},      {"ell", "Greek"},     {"en", "English"},    {"eng", "English"},
    {"es", "Spanish"},    {"spa", "Spanish"},   {"fa", "Persian"},    {"fas", "Persian"},   {"fi", "Finnish"},
    {"fin", "Finnish"},   {"fr", "French"},     {"fra", "French"},    {"fre", "French"},    {"he", "Hebrew"},
    {"heb", "Hebrew"},    {"hi", "Hindi"},      {"hin", "Hindi"},     {"hu", "Hungarian"},  {"hun", "Hungarian"},
    {"id", "Indonesian"}, {"ind", "Indonesian"}, {"it", "Italian"},   {"ita", "Italian"},   {"ja", "Japanese"},
    {"jpn", "Japanese"},  {"ko", "Korean"},     {"kor", "Korean"},    {"nl", "Dutch"},      {"nld", "Dutch"},
    {"no", "Norwegian"},  {"nor", "Norwegian"}, {"pl", "Polish"},     {"pol", "Polish"},    {"pt", "Portuguese"},
    {"por", "Portuguese"}, {"ro", "Romanian"},  {"ron", "Romanian"},  {"ru", "Russian"},    {"rus", "Russian"},
    {"sv", "Swedish"},    {"swe", "Swedish"},   {"th", "Thai"},       {"tha", "Thai"},      {"tr", "Turkish"},
    {"tur", "Turkish"},   {"uk", "Ukrainian"},  {"ukr", "Ukrainian"}, {"vi", "Vietnamese"}, {"vie", "Vietnamese"},
    {"zh", "Chinese"},    {"zho", "Chinese"},
}};

// "German" for "de", "Portuguese (pt-BR)" for "pt-BR", "\"xx\"" for a code
// without a name.
std::string language_name(const std::string& code) {
    const std::string primary = lower(code.substr(0, code.find('-')));
    for (const auto& [known, name] : language_names) {
        if (known != primary) continue;
        return code.size() == primary.size() ? std::string(name) : std::string(name) + " (" + code + ")";
    }
    return "\"" + code + "\"";
}

// The fallbacks of one item, each a sentence.
std::vector<std::string> item_fallbacks(const FormatChoice& choice, const ChosenFormat& chosen) {
    std::vector<std::string> notes;
    const bool has_video = has_codec(chosen.vcodec);
    const bool has_audio = has_codec(chosen.acodec);
    if (!choice.audio_language.empty() && has_audio && lower(chosen.language) != lower(choice.audio_language)) {
        const std::string saved = chosen.language.empty() ? "" : " (" + language_name(chosen.language) + ")";
        notes.push_back("There is no " + language_name(choice.audio_language) + " audio; the original" + saved +
                        " was saved.");
    }
    if (has_video) {
        const std::optional<VideoCodec> family = video_family(chosen.vcodec);
        const std::string saved_video = video_codec_name(chosen.vcodec);
        switch (choice.codec) {
        case VideoCodec::best: break;
        case VideoCodec::compatible: {
            const bool video_ok = family == VideoCodec::avc;
            const bool audio_ok = !has_audio || is_aac(chosen.acodec);
            if (video_ok && audio_ok) break;
            std::string saved = saved_video + " video";
            if (has_audio) saved += " with " + audio_codec_name(chosen.acodec) + " audio";
            notes.push_back("There is no H.264 video with AAC audio, which every player and editor opens; " + saved +
                            " was saved.");
            break;
        }
        case VideoCodec::avc:
        case VideoCodec::vp9:
        case VideoCodec::av1:
            if (family != choice.codec)
                notes.push_back("There is no " + codec_choice_name(choice.codec) + " video; " + saved_video +
                                " was saved.");
            break;
        }
        if (choice.hdr == HdrChoice::avoid && !chosen.dynamic_range.empty() && chosen.dynamic_range != "SDR")
            notes.push_back("There is no SDR video; HDR video (" + chosen.dynamic_range + ") was saved.");
    }
    return notes;
}

}  // namespace

FormatChoice read_format_choice(const Json& options) {
    FormatChoice choice;
    choice.codec = named_choice(options, "video_codec", codec_names, choice.codec,
                                "The video codec must be \"best\", \"compatible\", \"avc\", \"vp9\" or \"av1\"");
    choice.hdr = named_choice(options, "hdr", hdr_names, choice.hdr, "The HDR choice must be \"allow\" or \"avoid\"");
    choice.frame_rate_limit = frame_rate_limit(options);
    choice.audio_language = audio_language(options);
    return choice;
}

FormatChoice applied_format_choice(const DownloadRequest& request) {
    if (!is_audio(request.kind)) return request.format;
    FormatChoice choice;
    choice.audio_language = request.format.audio_language;
    return choice;
}

std::string format_selector(const DownloadRequest& request) {
    const std::string& language = request.format.audio_language;
    const std::string in_language = language.empty() ? "" : "[language=" + language + "]";
    if (is_audio(request.kind)) {
        if (language.empty()) return "bestaudio/best";
        return "bestaudio" + in_language + "/best" + in_language + "/bestaudio/best";
    }
    const std::string limits = video_limits(request);
    const std::string today = "bestvideo" + limits + "+bestaudio/best" + limits;
    if (language.empty()) return today;
    // The language's track with the best video, or a single file in it;
    // else the original, as if no language had been named.
    return "bestvideo" + limits + "+bestaudio" + in_language + "/best" + limits + in_language + "/" + today;
}

std::optional<std::string> required_container(const FormatChoice& choice) {
    if (choice.codec == VideoCodec::compatible) return "mp4";
    return std::nullopt;
}

void append_format_arguments(std::vector<std::string>& list, const DownloadRequest& request) {
    const FormatChoice choice = applied_format_choice(request);
    if (choice.codec == VideoCodec::best && choice.hdr == HdrChoice::allow) return;
    // A key given with -S goes before yt-dlp's own, and "lang" (the track
    // the source marks as the original) is one of those: it leads, so that
    // no codec preference can put a dubbed track before the original.
    std::string keys = "lang";
    // "hdr:sdr": SDR and below first, then the rest.
    if (choice.hdr == HdrChoice::avoid) keys += ",hdr:sdr";
    // "vcodec:X": X and the codecs yt-dlp ranks below it first, then those
    // above. VP9 is named by its HDR profile, which yt-dlp ranks above it,
    // so that a source's only VP9 is still taken when it is HDR.
    switch (choice.codec) {
    case VideoCodec::best: break;
    case VideoCodec::compatible: keys += ",vcodec:h264,acodec:aac"; break;
    case VideoCodec::avc: keys += ",vcodec:h264"; break;
    case VideoCodec::vp9: keys += ",vcodec:vp9.2"; break;
    case VideoCodec::av1: keys += ",vcodec:av01"; break;
    }
    list.insert(list.end(), {"-S", keys});
}

bool may_fall_back(const FormatChoice& choice) {
    return choice.codec != VideoCodec::best || choice.hdr != HdrChoice::allow || !choice.audio_language.empty();
}

std::string chosen_format_template() {
    // "{a,b}" keeps those keys of a format (those it has); the merged parts
    // are in "requested_formats", a single file is the whole.
    return "{\"parts\":%(requested_formats.:.{vcodec,acodec,language,dynamic_range})j,"
           "\"whole\":%(.{vcodec,acodec,language,dynamic_range})j}";
}

std::optional<ChosenFormat> read_chosen_format(std::string_view line) {
    const Json record = Json::parse(line, nullptr, false);
    if (!record.is_object()) return std::nullopt;
    const Json whole = record.value("whole", Json::object());
    const Json parts = record.value("parts", Json::array());
    // The video comes from the merged part that has video, else from the
    // whole; the audio likewise.
    const Json* video = &whole;
    const Json* audio = &whole;
    if (parts.is_array()) {
        for (const Json& part : parts) {
            if (has_codec(text_field(part, "vcodec"))) video = &part;
            if (has_codec(text_field(part, "acodec"))) audio = &part;
        }
    }
    ChosenFormat chosen;
    chosen.vcodec = text_field(*video, "vcodec");
    chosen.dynamic_range = text_field(*video, "dynamic_range");
    chosen.acodec = text_field(*audio, "acodec");
    chosen.language = text_field(*audio, "language");
    return chosen;
}

std::vector<std::string> fallback_notes(const FormatChoice& choice, const std::vector<ChosenFormat>& chosen) {
    std::vector<std::pair<std::string, std::size_t>> counted;
    for (const ChosenFormat& item : chosen) {
        for (std::string& note : item_fallbacks(choice, item)) {
            auto same = std::find_if(counted.begin(), counted.end(), [&](const auto& c) { return c.first == note; });
            if (same != counted.end()) {
                ++same->second;
            } else {
                counted.emplace_back(std::move(note), 1);
            }
        }
    }
    std::vector<std::string> notes;
    for (auto& [note, count] : counted) {
        if (count == chosen.size()) {
            notes.push_back(std::move(note));
            continue;
        }
        note[0] = ascii::to_lower(note[0]);
        notes.push_back("For " + std::to_string(count) + " of " + std::to_string(chosen.size()) + " items, " + note);
    }
    return notes;
}

}  // namespace tessary::engine
