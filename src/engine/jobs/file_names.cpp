#include "engine/jobs/file_names.hpp"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "engine/jobs/download_request.hpp"
#include "engine/jobs/options.hpp"

namespace tessary::engine {
namespace {

// The ending every template has: yt-dlp's own extension, which conversions
// may change and a second source's " (N)" goes before.
constexpr std::string_view extension = ".%(ext)s";

struct StyleName {
    FileNameStyle style;
    const char* name;
};

constexpr StyleName style_names[] = {
    {FileNameStyle::default_name, "default"},    {FileNameStyle::title, "title"},
    {FileNameStyle::title_id, "title_id"},       {FileNameStyle::channel_title, "channel_title"},
    {FileNameStyle::playlist_numbered, "playlist_numbered"}, {FileNameStyle::custom, "custom"},
};

// Texts from outside are cut to this in the words that show them.
constexpr std::size_t shown_bytes = 300;

// One part of a pattern between its folder separators: its literal text,
// and the fields it names ("%(...)" followed by its conversion).
struct PatternPart {
    std::string text;
    struct Field {
        std::string key;         // between "%(" and ")"
        std::string conversion;  // after ")", up to its type letter
    };
    std::vector<Field> fields;
};

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The parts of a pattern, split at "/" and "\" outside its fields: yt-dlp
// turns a "/" or "\" in a field's value or default into a look-alike
// character, so only the pattern's own separators make folders. "%%" is a
// "%" in the name.
std::vector<PatternPart> pattern_parts(const std::string& pattern) {
    std::vector<PatternPart> parts(1);
    for (std::size_t at = 0; at < pattern.size();) {
        if (pattern.compare(at, 2, "%%") == 0) {
            parts.back().text += '%';
            at += 2;
        } else if (pattern.compare(at, 2, "%(") == 0) {
            const std::size_t close = pattern.find(')', at + 2);
            if (close == std::string::npos) break;  // yt-dlp keeps it as text; no field, no separator follows
            PatternPart::Field field{pattern.substr(at + 2, close - at - 2), ""};
            at = close + 1;
            while (at < pattern.size() && !ascii::is_letter(pattern[at])) field.conversion += pattern[at++];
            if (at < pattern.size()) field.conversion += pattern[at++];
            parts.back().fields.push_back(std::move(field));
        } else if (is_separator(pattern[at])) {
            parts.emplace_back();
            ++at;
        } else {
            parts.back().text += pattern[at++];
        }
    }
    return parts;
}

bool is_field_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return ascii::is_letter_or_digit(c) || c == '_'; });
}

// The field names of a folder's field, when it is one a folder may use:
// plain names ("channel,uploader"), then at most a date format (">%Y") and a
// default ("|Unknown") without dots, and a conversion without a precision
// (which could cut "..x" to ".."). Empty for any other field.
std::vector<std::string> folder_field_names(const PatternPart::Field& field) {
    const std::size_t names_end = std::min(field.key.find_first_of(">|"), field.key.size());
    const std::string_view rest = std::string_view(field.key).substr(names_end);
    if (rest.find_first_of(".&") != std::string_view::npos) return {};
    if (field.conversion.find('.') != std::string::npos || field.conversion.empty()) return {};
    std::vector<std::string> names;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = std::min(field.key.find(',', start), names_end);
        const std::string name = field.key.substr(start, comma - start);
        if (!is_field_name(name)) return {};
        names.push_back(name);
        if (comma == names_end) return names;
        start = comma + 1;
    }
}

// Whether a "%(" of the pattern (not "%%(") has no ")" after it.
bool has_unclosed_field(const std::string& pattern) {
    for (std::size_t at = 0; at + 1 < pattern.size(); ++at) {
        if (pattern.compare(at, 2, "%%") == 0) {
            ++at;
        } else if (pattern.compare(at, 2, "%(") == 0) {
            at = pattern.find(')', at);
            if (at == std::string::npos) return true;
        }
    }
    return false;
}

bool only_dots_and_spaces(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == '.' || c == ' '; });
}

std::size_t characters(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The pattern without the extension every template ends with.
std::string without_extension(const std::string& pattern) {
    return pattern.ends_with(extension) ? pattern.substr(0, pattern.size() - extension.size()) : pattern;
}

// Why a custom pattern cannot be used, or "" when it can. yt-dlp puts the
// template under the -o folder it is given (the save folder): a ".." part
// would climb out of it, and an absolute path or a drive letter would
// replace it, so each is refused.
std::string pattern_problem(const std::string& pattern) {
    if (pattern.empty()) return "is empty: write one, such as %(title)s.%(ext)s";
    if (characters(pattern) > max_file_name_pattern_characters)
        return "is longer than " + std::to_string(max_file_name_pattern_characters) + " characters";
    if (pattern.find('\0') != std::string::npos)
        return "holds a NUL character (U+0000), which cannot be passed to the download tool: remove it";
    if (pattern.find("..") != std::string::npos)
        return "holds \"..\", which could name a folder above the save folder: remove it";
    if (is_separator(pattern.front()))
        return "begins with \"" + std::string(1, pattern.front()) +
               "\", which would make it a full path: a pattern names a file inside the save folder";
    for (std::size_t at = 0; at + 1 < pattern.size(); ++at) {
        if ((at == 0 || is_separator(pattern[at - 1])) && ascii::is_letter(pattern[at]) && pattern[at + 1] == ':')
            return "names a drive (\"" + pattern.substr(at, 2) + "\"): a pattern names a file inside the save folder";
    }
    if (has_unclosed_field(pattern)) return "has a field without its end: write each as %(title)s";
    const std::vector<PatternPart> parts = pattern_parts(without_extension(pattern));
    const PatternPart& file = parts.back();
    if (file.fields.empty() && only_dots_and_spaces(file.text))
        return "names no file: it must end in a file's name, such as %(title)s";
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
        for (const PatternPart::Field& field : parts[i].fields)
            if (folder_field_names(field).empty())
                return "names a folder by the field \"%(" + utf8::bounded(field.key, shown_bytes) + ")" + field.conversion +
                       "\": a folder takes plain fields such as %(uploader)s, with a default (%(uploader|Unknown)s) or a "
                       "date format (%(upload_date>%Y)s) without dots";
    return "";
}

FileNameStyle file_name_style(DownloadKind kind, const Json& options) {
    if (!options::is_present(options, "file_name") || options.at("file_name").is_null()) return FileNameStyle::default_name;
    const Json& value = options.at("file_name");
    for (const StyleName& known : style_names) {
        if (value != known.name) continue;
        if (known.style == FileNameStyle::playlist_numbered && (kind == DownloadKind::video || kind == DownloadKind::audio))
            throw std::invalid_argument(
                "The file name \"Playlist/NN - Title\" is for playlists: choose another for a single video or audio.");
        return known.style;
    }
    throw std::invalid_argument(
        "The file name must be \"default\", \"title\", \"title_id\", \"channel_title\", \"playlist_numbered\" or "
        "\"custom\"; got " + utf8::bounded(value.dump(-1, ' ', false, Json::error_handler_t::replace), shown_bytes) + ".");
}

std::string custom_pattern(const Json& options) {
    const std::string words = "The file name pattern";
    if (!options::is_present(options, "file_name_pattern") || options.at("file_name_pattern").is_null())
        throw std::invalid_argument(words + " is missing: write one, such as %(title)s.%(ext)s, or choose another file name.");
    const Json& value = options.at("file_name_pattern");
    if (!value.is_string())
        throw std::invalid_argument(words + " must be text, but it is " + options::describe_type(value) + ".");
    const std::string& pattern = value.get_ref<const std::string&>();
    if (std::string problem = pattern_problem(pattern); !problem.empty()) {
        std::string shown = pattern.find('\0') == std::string::npos ? " (\"" + utf8::bounded(pattern, shown_bytes) + "\")" : "";
        throw std::invalid_argument(words + shown + " " + problem + ".");
    }
    return pattern;
}

// " - [240p]" after the title when the height is known, and nothing when it
// is not (a plain link to a file): yt-dlp 2023.03.04's "&" puts a fixed text
// in place of a known value, so the height sits between two such texts.
std::string height_suffix(const std::string& field) {
    return "%(" + field + "& - [|)s%(" + field + "|)s%(" + field + "&p]|)s";
}

// Today's name of a single video or audio.
std::string default_name(const DownloadRequest& request) {
    return is_audio(request.kind) ? "%(title)s.%(ext)s" : "%(title)s" + height_suffix("height") + ".%(ext)s";
}

// The template under the save folder.
std::string chosen_name(const DownloadRequest& request) {
    switch (request.file_name.style) {
    case FileNameStyle::default_name:
    case FileNameStyle::playlist_numbered: return default_name(request);
    case FileNameStyle::title: return "%(title)s.%(ext)s";
    case FileNameStyle::title_id: return "%(title)s [%(id)s].%(ext)s";
    // yt-dlp 2023.03.04 takes the first of the fields before "|" that has a
    // value, and the text after it when none has.
    case FileNameStyle::channel_title: return "%(channel,uploader|Unknown)s - %(title)s.%(ext)s";
    case FileNameStyle::custom: return without_extension(request.file_name.pattern) + std::string(extension);
    }
    return default_name(request);
}

// yt-dlp turns a "/" in a field's value into a look-alike, but keeps a
// value of "." or ".." as it is: a folder named by a playlist or a title
// ".." would be the folder above the save folder. Such a value of the
// fields that name a folder ("playlist_title,uploader") becomes "_" before
// the name is made.
void append_folder_guard(std::vector<std::string>& list, const std::string& fields) {
    list.insert(list.end(), {"--replace-in-metadata", "video:" + fields, "^\\.{1,2}$", "_"});
}

bool has_playlist_folder(const DownloadRequest& request) {
    return is_playlist(request.kind) && (request.file_name.style == FileNameStyle::default_name ||
                                         request.file_name.style == FileNameStyle::playlist_numbered);
}

}  // namespace

FileNameChoice read_file_name_choice(DownloadKind kind, const Json& options) {
    FileNameChoice choice;
    choice.style = file_name_style(kind, options);
    if (choice.style == FileNameStyle::custom) choice.pattern = custom_pattern(options);
    return choice;
}

std::string output_template(const DownloadRequest& request, const std::string& save_path) {
    // Under the save folder, so that yt-dlp reads no "TYPE:" prefix from a
    // pattern ("thumbnail:%(title)s") and the pattern stays inside it.
    return save_path + "/" + chosen_name(request);
}

void append_file_name_arguments(std::vector<std::string>& list, const DownloadRequest& request) {
    if (request.file_name.style != FileNameStyle::custom) return;
    std::vector<std::string> names;
    const std::vector<PatternPart> parts = pattern_parts(without_extension(request.file_name.pattern));
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
        for (const PatternPart::Field& field : parts[i].fields)
            for (std::string& name : folder_field_names(field))
                if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    if (names.empty()) return;
    std::string fields;
    for (const std::string& name : names) fields += (fields.empty() ? "" : ",") + name;
    append_folder_guard(list, fields);
}

// A playlist's items go into a folder named after it, numbered. A single
// video given to a playlist tab has no playlist fields: with them empty
// (not "NA") it is named as in the single tab, straight in the save folder.
// The single video tab's height part would show on every item, so it is
// copied, for a video outside a playlist only, into a field of our own.
void append_playlist_name_arguments(std::vector<std::string>& list, const DownloadRequest& request,
                                    const std::string& save_path) {
    if (!has_playlist_folder(request)) return;
    const bool video = !is_audio(request.kind);
    const std::string name = "%(playlist_index)s%(playlist_index& - |)s%(title)s" +
                             (video ? height_suffix("tessary_single_height") : "") + ".%(ext)s";
    list.insert(list.end(), {"-o", save_path + "/%(playlist_title)s/" + name, "--output-na-placeholder", ""});
    append_folder_guard(list, "playlist_title");
    if (video)
        list.insert(list.end(), {"--parse-metadata",
                                 "video:%(playlist_index|)s~%(height|)s:^(?:~(?P<tessary_single_height>\\d+))?.*$"});
}

std::string profile_video_template(const std::string& folder) { return folder + "/%(title)s.%(ext)s"; }

std::vector<std::string> with_numbered_name(std::vector<std::string> list, int number) {
    for (std::size_t i = 0; i + 1 < list.size(); ++i) {
        if (list[i] != "-o") continue;
        std::string& name = list[i + 1];
        const std::size_t at = name.rfind(extension);
        if (at != std::string::npos) name.insert(at, " (" + std::to_string(number) + ")");
    }
    return list;
}

}  // namespace tessary::engine
