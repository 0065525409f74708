#include "engine/jobs/arguments.hpp"

#include <stdexcept>

#include "engine/jobs/file_names.hpp"
#include "engine/jobs/options.hpp"
#include "platform/shell_commands.hpp"
#include "platform/utf8_path.hpp"

namespace tessary::engine {
namespace {

// The value of a text option; its problem, when it has one, fails the job.
const std::string& text(const TextOption& option) {
    if (!option.problem.empty()) throw options::NotText(option.problem);
    return option.text;
}

std::string required_save_path(const DownloadRequest& request) {
    if (!request.save_path)
        throw std::invalid_argument("No save folder was given: choose where the downloads should go.");
    return *request.save_path;
}

void append_cookies(Arguments& list, const DownloadRequest& request) {
    if (request.cookie_file) list.insert(list.end(), {"--cookies", text(*request.cookie_file)});
}

Arguments& append_common_options(Arguments& list, const DownloadRequest& request) {
    append_cookies(list, request);
    if (request.subtitles == Subtitles::off) return list;
    list.insert(list.end(), {"--sub-lang", text(request.subtitle_lang), "--sub-format", "best"});
    if (request.subtitles == Subtitles::best || request.subtitles == Subtitles::author) list.push_back("--write-sub");
    if (request.subtitles == Subtitles::best || request.subtitles == Subtitles::ai) list.push_back("--write-auto-sub");
    return list;
}

Arguments video_arguments(const DownloadRequest& request) {
    const std::string save_path = required_save_path(request);
    const std::optional<std::string> required = required_container(request.format);
    const std::string container = required ? *required : text(request.video_format);
    Arguments list = {"--format", format_selector(request), "-o", output_template(request, save_path),
                      "--merge-output-format", container};
    // A single file that needs no merging is put into the chosen container
    // too. Not WebM: it holds only VP8/VP9/AV1 and Opus/Vorbis, so remuxing
    // an H.264 file into it fails the download; such a file stays as it came.
    if (container != "webm") list.insert(list.end(), {"--remux-video", container});
    return append_common_options(list, request);
}

Arguments audio_arguments(const DownloadRequest& request) {
    const std::string save_path = required_save_path(request);
    Arguments list = {"-f", format_selector(request), "-o", output_template(request, save_path), "-x", "--audio-format",
                      text(request.audio_format), "--audio-quality", text(request.audio_quality)};
    return append_common_options(list, request);
}

// A playlist's items, named by file_names.hpp.
void append_playlist_arguments(Arguments& list, const DownloadRequest& request) {
    append_playlist_name_arguments(list, request, required_save_path(request));
    // The items the user chose; the whole playlist when none are named.
    if (request.playlist_items) list.insert(list.end(), {"--playlist-items", *request.playlist_items});
    list.insert(list.end(), {"--yes-playlist", "--ignore-errors"});
}

// gallery-dl names a picture from a plain link by its whole address
// ("directlink/127.0.0.1:8765_img_beach.jpg"): it goes instead into a folder
// named after the host without its port (a ':' is no part of a Windows
// folder name) under its own file name. The folder is a gallery-dl
// expression over the link's "domain" ("host" or "host:port").
const char* const direct_link_folder =
    "extractor.directlink.directory=[\"\\fE domain.rpartition(':')[0] if domain.rpartition(':')[2].isdigit() "
    "else domain\"]";
const char* const direct_link_name = "extractor.directlink.filename={filename}.{extension}";

Arguments image_arguments(const DownloadRequest& request) {
    Arguments list = {"--dest", required_save_path(request), "-o", direct_link_folder, "-o", direct_link_name};
    if (request.image_format != "original")
        list.insert(list.end(), {"--exec", platform::image_conversion_command(request.image_format)});
    append_cookies(list, request);
    return list;
}

}  // namespace

Arguments download_arguments(const DownloadRequest& request) {
    switch (request.kind) {
    case DownloadKind::image: return image_arguments(request);
    case DownloadKind::profile: break;
    case DownloadKind::video:
    case DownloadKind::audio:
    case DownloadKind::video_playlist:
    case DownloadKind::audio_playlist: {
        Arguments list = is_audio(request.kind) ? audio_arguments(request) : video_arguments(request);
        append_format_arguments(list, request);
        append_file_name_arguments(list, request);
        if (is_playlist(request.kind)) {
            append_playlist_arguments(list, request);
        } else {
            list.push_back("--no-playlist");
        }
        append_extra_arguments(list, request);
        return list;
    }
    }
    throw std::invalid_argument("A profile scrape has two argument lists, one per phase.");
}

std::string scrape_save_path(const DownloadRequest& request) { return request.save_path.value_or("."); }

Arguments profile_photo_arguments(const DownloadRequest& request, const std::string& user_name) {
    const std::string save_path = scrape_save_path(request);
    Arguments list = {"--sleep", "2"};
    if (request.auto_organize) {
        // gallery-dl takes --directory as a plain folder, so the file name
        // pattern goes separately into --filename.
        list.insert(list.end(), {"--directory", save_path + "/" + user_name + "/Photos", "--filename",
                                 "{filename}.{extension}"});
    } else {
        list.insert(list.end(), {"--dest", save_path});
    }
    append_cookies(list, request);
    return list;
}

Arguments profile_video_arguments(const DownloadRequest& request, const std::string& user_name) {
    const std::string save_path = scrape_save_path(request);
    const std::string folder = request.auto_organize ? save_path + "/" + user_name + "/Videos" : save_path;
    Arguments list = {"--sleep-requests", "2", "--ignore-errors", "-o", profile_video_template(folder)};
    append_cookies(list, request);
    return list;
}

DownloadRequest with_cookie_source(DownloadRequest request, const CookiePlaces& places) {
    if (request.cookie_source == CookieSource::signed_in)
        request.cookie_file = TextOption{platform::utf8_from_path(places.signed_in_file), ""};
    return request;
}

void replace_cookie_file_argument(Arguments& list, const std::string& file, const std::string& copy) {
    for (std::size_t i = 0; i + 1 < list.size(); ++i)
        if (list[i] == "--cookies" && list[i + 1] == file) list[i + 1] = copy;
}

}  // namespace tessary::engine
