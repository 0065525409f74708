#include "engine/jobs/download_request.hpp"

#include <algorithm>
#include <stdexcept>

#include "base/ascii.hpp"
#include "engine/jobs/options.hpp"
#include "engine/jobs/tabs.hpp"

namespace tessary::engine {
namespace {

bool is_letters_and_digits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), ascii::is_letter_or_digit);
}

// A present text option: its text, or the words its job fails with.
TextOption text_option(const Json& options, const std::string& key, TextOption fallback) {
    if (!options::is_present(options, key)) return fallback;
    const Json& value = options.at(key);
    if (value.is_string()) return {value.get<std::string>(), ""};
    return {"", "The option \"" + key + "\" must be text, but it is " + options::describe_type(value) + "."};
}

std::optional<std::string> save_path(const Json& options) {
    if (!options::is_present(options, "save_path")) return std::nullopt;
    const Json& value = options.at("save_path");
    if (!value.is_string())
        throw std::invalid_argument("The save folder must be text, but it is " + options::describe_type(value) + ".");
    return value.get<std::string>();
}

std::optional<std::string> height_limit(const Json& options) {
    if (!options::is_set(options, "resolution")) return std::nullopt;
    const Json& value = options.at("resolution");
    if (value.is_string()) {
        if (value == "best") return std::nullopt;
        return value.get<std::string>();
    }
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
    return Subtitles::language_only;
}

std::string image_format(const Json& options) {
    if (!options::is_present(options, "image_format")) return "original";
    const Json& value = options.at("image_format");
    if (value.is_string() && (value == "original" || is_letters_and_digits(value.get<std::string>())))
        return value.get<std::string>();
    throw std::invalid_argument("The image format must be \"original\" or a file extension of letters and digits only, such as \"png\"; got " +
                                value.dump() + ".");
}

CookieSource cookie_source(const Json& options) {
    if (!options::is_present(options, "cookie_source") || options["cookie_source"].is_null())
        return options::is_set(options, "cookie_file") ? CookieSource::file : CookieSource::none;
    const Json& value = options["cookie_source"];
    if (value == "none") return CookieSource::none;
    if (value == "file") return CookieSource::file;
    if (value == "signed_in") return CookieSource::signed_in;
    throw std::invalid_argument(
        "The cookie choice must be none, a cookie file or the signed-in browser profile.");
}

}  // namespace

std::string kind_name(DownloadKind kind) {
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
    for (DownloadKind kind : {DownloadKind::video, DownloadKind::audio, DownloadKind::video_playlist,
                              DownloadKind::audio_playlist, DownloadKind::image, DownloadKind::profile})
        if (kind_name(kind) == name) return kind;
    return std::nullopt;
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
    request.auto_organize = !options::is_present(options, "auto_organize") || options::is_set(options, "auto_organize");
    return request;
}

}  // namespace tessary::engine
