#include "engine/jobs/file_names.hpp"

#include "engine/jobs/download_request.hpp"

namespace tessary::engine {
namespace {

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

}  // namespace

std::string output_template(const DownloadRequest& request, const std::string& save_path) {
    return save_path + "/" + default_name(request);
}

// A playlist's items go into a folder named after it, numbered. A single
// video given to a playlist tab has no playlist fields: with them empty
// (not "NA") it is named as in the single tab, straight in the save folder.
// The single video tab's height part would show on every item, so it is
// copied, for a video outside a playlist only, into a field of our own.
void append_playlist_name_arguments(std::vector<std::string>& list, const DownloadRequest& request,
                                    const std::string& save_path) {
    const bool video = !is_audio(request.kind);
    const std::string name = "%(playlist_index)s%(playlist_index& - |)s%(title)s" +
                             (video ? height_suffix("tessary_single_height") : "") + ".%(ext)s";
    list.insert(list.end(), {"-o", save_path + "/%(playlist_title)s/" + name, "--output-na-placeholder", ""});
    if (video)
        list.insert(list.end(), {"--parse-metadata",
                                 "video:%(playlist_index|)s~%(height|)s:^(?:~(?P<tessary_single_height>\\d+))?.*$"});
}

std::string profile_video_template(const std::string& folder) { return folder + "/%(title)s.%(ext)s"; }

std::vector<std::string> with_numbered_name(std::vector<std::string> list, int number) {
    static const std::string extension = ".%(ext)s";
    for (std::size_t i = 0; i + 1 < list.size(); ++i) {
        if (list[i] != "-o") continue;
        std::string& name = list[i + 1];
        const std::size_t at = name.rfind(extension);
        if (at != std::string::npos) name.insert(at, " (" + std::to_string(number) + ")");
    }
    return list;
}

}  // namespace tessary::engine
