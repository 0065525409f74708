#include "engine/jobs/download_request.hpp"

#include <algorithm>
#include <stdexcept>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "engine/jobs/options.hpp"
#include "engine/jobs/tabs.hpp"
#include "engine/jobs/youtube_url.hpp"

namespace tessary::engine {
namespace {

// The test for empty is needed because all_of() is true for an empty range. "png" passes; ".png"
// and "a b" do not.
bool is_letters_and_digits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), ascii::is_letter_or_digit);
}

// A present text option: its text, or the words its job fails with.
TextOption text_option(const Json& options, const std::string& key, TextOption fallback) {
    // A null counts as present, so it gives a problem and not the fallback. An empty text is taken
    // as it is.
    if (!options::is_present(options, key)) return fallback;
    const Json& value = options.at(key);
    if (value.is_string()) return {value.get<std::string>(), ""};
    return {"", "The option \"" + key + "\" must be text, but it is " + options::describe_type(value) + "."};
}

std::optional<std::string> save_path(const Json& options) {
    // A null throws below like any other value that is not text. An empty text is passed on, and
    // check_save_folder() then refuses it as no full path.
    if (!options::is_present(options, "save_path")) return std::nullopt;
    const Json& value = options.at("save_path");
    if (!value.is_string())
        throw std::invalid_argument("The save folder must be text, but it is " + options::describe_type(value) + ".");
    return value.get<std::string>();
}

std::optional<std::string> height_limit(const Json& options) {
    // Null, false, 0 and "" all mean no limit here, unlike for the keys that are tested with
    // is_present().
    if (!options::is_set(options, "resolution")) return std::nullopt;
    const Json& value = options.at("resolution");
    if (value.is_string()) {
        if (value == "best") return std::nullopt;
        return value.get<std::string>();
    }
    // 720 becomes "720", the same as the text "720" would give. 720.5 and true go on to the
    // exception; a text is passed on without a look at its content.
    if (value.is_number_integer()) return value.dump();
    throw std::invalid_argument("The resolution must be a height such as 720, or \"best\"; got " + value.dump() + ".");
}

Subtitles subtitles(const Json& options) {
    if (!options::is_present(options, "subtitle_choice")) return Subtitles::off;
    const Json& choice = options.at("subtitle_choice");
    if (choice == "none") return Subtitles::off;
    if (choice == "best") return Subtitles::best;
    if (choice == "author") return Subtitles::author;
    if (choice == "ai") return Subtitles::ai;
    // A value of another type, such as 5 or null, is simply unequal to each text above and ends
    // here too.
    return Subtitles::language_only;
}

std::string image_format(const Json& options) {
    if (!options::is_present(options, "image_format")) return "original";
    const Json& value = options.at("image_format");
    // is_string() must come first, as get<std::string>() throws the JSON library's own error for
    // other types, not the words below.
    if (value.is_string() && (value == "original" || is_letters_and_digits(value.get<std::string>())))
        return value.get<std::string>();
    throw std::invalid_argument("The image format must be \"original\" or a file extension of letters and digits only, such as \"png\"; got " +
                                value.dump() + ".");
}

CookieSource cookie_source(const Json& options) {
    // The order matters: operator[] on a const record needs the key to be there. A null counts as
    // absent, and then a set "cookie_file" alone is enough to choose the file.
    if (!options::is_present(options, "cookie_source") || options["cookie_source"].is_null())
        return options::is_set(options, "cookie_file") ? CookieSource::file : CookieSource::none;
    const Json& value = options["cookie_source"];
    if (value == "none") return CookieSource::none;
    if (value == "file") return CookieSource::file;
    if (value == "signed_in") return CookieSource::signed_in;
    throw std::invalid_argument(
        "The cookie choice must be none, a cookie file or the signed-in browser profile.");
}

// Why `text` is no list of item numbers and ranges, or "" when it is one:
// numbers from 1 to max_playlist_item, a range's start not above its end,
// separated by commas, and nothing else.
std::string playlist_items_problem(const std::string& text) {
    if (text.size() > max_playlist_items_bytes)
        return "the text is longer than " + std::to_string(max_playlist_items_bytes) + " characters";
    // From here on the text holds only digits, commas and hyphens, which the loop below relies on.
    if (!std::all_of(text.begin(), text.end(), [](char c) { return ascii::is_digit(c) || c == ',' || c == '-'; }))
        return "only digits, commas and hyphens may be used";
    std::size_t at = 0;
    // The number at `at` (0 when there is none; past max_playlist_item, one more).
    auto read_number = [&] {
        long long value = 0;
        // Capping at each digit keeps the sum from overflowing: the value before the step is at
        // most 1000001, so the step gives at most 10000019. "99999999999" therefore ends as
        // 1000001 and is refused as too high, while "007" reads as 7.
        for (; at < text.size() && ascii::is_digit(text[at]); ++at)
            value = std::min(value * 10 + (text[at] - '0'), max_playlist_item + 1);
        return value;
    };
    auto number_problem = [&](long long value, std::size_t start) -> std::string {
        // read_number() gives 0 both for no digits and for a written "0"; only the unmoved
        // position tells them apart.
        if (at == start) return "each comma and hyphen needs a number before and after it";
        if (value == 0 || value > max_playlist_item)
            return "an item number must be from 1 to " + std::to_string(max_playlist_item);
        return "";
    };
    // Each pass reads one number or range and the comma after it. "1-3,7" takes 1, the hyphen, 3
    // and the comma in the first pass, then 7 and the end of the text in the second.
    for (;;) {
        std::size_t start = at;
        const long long first = read_number();
        if (std::string problem = number_problem(first, start); !problem.empty()) return problem;
        if (at < text.size() && text[at] == '-') {
            // `start` moves past the hyphen so that number_problem() can see whether digits follow
            // it: "3-" is refused.
            start = ++at;
            const long long last = read_number();
            if (std::string problem = number_problem(last, start); !problem.empty()) return problem;
            // Equal ends are allowed: "4-4" is item 4, while "5-2" is refused.
            if (first > last)
                return "the range " + std::to_string(first) + "-" + std::to_string(last) + " ends before it starts";
        }
        if (at == text.size()) return "";
        // Only a second hyphen, as in "1-2-3", gets here: digits have been read and a first hyphen
        // was taken above.
        if (text[at] != ',') return "each comma and hyphen needs a number before and after it";
        // After a comma the loop always asks for another number, so "1," is refused for the
        // missing one.
        ++at;
    }
}

std::optional<std::string> playlist_items(const Json& options) {
    if (!options::is_present(options, "playlist_items")) return std::nullopt;
    const Json& value = options.at("playlist_items");
    // Empty means the whole playlist, as the key left out does.
    if (value.is_null() || value == "") return std::nullopt;
    const std::string example = "The playlist items must be item numbers and ranges such as \"1-3,7,10-12\"";
    if (!value.is_string()) throw std::invalid_argument(example + ", but they are " + options::describe_type(value) + ".");
    // A reference into `options`, free of a copy until the return; get_ref() needs the type test
    // above.
    const std::string& text = value.get_ref<const std::string&>();
    if (std::string problem = playlist_items_problem(text); !problem.empty()) {
        std::string words = example;
        words += ": ";
        words += problem;
        words += " (got \"";
        // The text may be the one refused for its length, so only its start is repeated.
        words += utf8::bounded(text, 300);
        words += "\").";
        throw std::invalid_argument(words);
    }
    return text;
}

}  // namespace

std::string kind_name(DownloadKind kind) {
    // Without a default case, compilers can warn when a new kind has no name. The return after the
    // switch serves a value outside the enum.
    switch (kind) {
    case DownloadKind::video: return tabs::video;
    case DownloadKind::audio: return tabs::audio;
    case DownloadKind::video_playlist: return tabs::video_playlist;
    case DownloadKind::audio_playlist: return tabs::audio_playlist;
    case DownloadKind::image: return tabs::image;
    case DownloadKind::profile: return tabs::profile;
    }
    return tabs::video;
}

std::optional<DownloadKind> kind_from_name(const std::string& name) {
    // Searching through kind_name() keeps both directions in step, but a new kind must be added to
    // this list or its name will not be found.
    for (DownloadKind kind : {DownloadKind::video, DownloadKind::audio, DownloadKind::video_playlist,
                              DownloadKind::audio_playlist, DownloadKind::image, DownloadKind::profile})
        if (kind_name(kind) == name) return kind;
    return std::nullopt;
}

DownloadKind known_kind(const std::string& name) {
    const std::optional<DownloadKind> kind = kind_from_name(name);
    if (!kind) throw std::invalid_argument("There is no kind of download called \"" + name + "\".");
    return *kind;
}

std::string tool_address(DownloadKind kind, const std::string& address) {
    if (is_playlist(kind) || kind == DownloadKind::image) return address;
    return utils::clean_youtube_url(address);
}

bool is_audio(DownloadKind kind) { return kind == DownloadKind::audio || kind == DownloadKind::audio_playlist; }

bool is_playlist(DownloadKind kind) {
    return kind == DownloadKind::video_playlist || kind == DownloadKind::audio_playlist;
}

DownloadRequest read_request(DownloadKind kind, const std::string& address, const Json& options) {
    DownloadRequest request;
    request.kind = kind;
    request.address = address;
    request.options = options;
    request.image_format = image_format(options);
    request.height_limit = height_limit(options);
    request.save_path = save_path(options);
    request.video_format = text_option(options, "video_format", request.video_format);
    request.audio_format = text_option(options, "audio_format", request.audio_format);
    request.audio_quality = text_option(options, "audio_quality", request.audio_quality);
    request.subtitles = subtitles(options);
    request.subtitle_lang = text_option(options, "subtitle_lang", request.subtitle_lang);
    request.cookie_source = cookie_source(options);
    if (request.cookie_source == CookieSource::file && options::is_set(options, "cookie_file"))
        request.cookie_file = text_option(options, "cookie_file", {});
    request.playlist_items = playlist_items(options);
    request.format = read_format_choice(options);
    request.file_name = read_file_name_choice(kind, options);
    request.auto_organize = !options::is_present(options, "auto_organize") || options::is_set(options, "auto_organize");
    request.extras = read_extra_choices(options);
    // Languages named in "subtitle_languages" take the place of the older keys.
    if (!request.extras.subtitle_languages.empty()) request.subtitles = Subtitles::off;
    return request;
}

}  // namespace tessary::engine
