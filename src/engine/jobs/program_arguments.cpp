#include "engine/jobs/program_arguments.hpp"

#include <algorithm>
#include <string_view>

#include "platform/utf8_path.hpp"

namespace tessary::engine {
namespace {

// Sets `option`'s value in `list` to `seconds` when it is there with a
// shorter pause (a whole number of seconds), or adds it when it is not.
void set_pause_at_least(Arguments& list, std::string_view option, int seconds) {
    for (std::size_t i = 0; i + 1 < list.size(); ++i) {
        if (list[i] != option) continue;
        int given = 0;
        try {
            given = std::stoi(list[i + 1]);
        } catch (const std::exception&) {
            given = 0;
        }
        if (seconds > given) list[i + 1] = std::to_string(seconds);
        return;
    }
    list.insert(list.end(), {std::string(option), std::to_string(seconds)});
}

}  // namespace

std::filesystem::path archive_file(const std::filesystem::path& data_folder, DownloadTool tool, DownloadKind kind) {
    if (tool == DownloadTool::gallerydl)
        return data_folder / (kind == DownloadKind::profile ? "archive-profile.sqlite" : "archive-image.sqlite");
    return data_folder / platform::path_from_utf8("archive-" + kind_name(kind) + ".txt");
}

std::vector<std::filesystem::path> archive_files(const std::filesystem::path& data_folder, DownloadKind kind) {
    if (kind == DownloadKind::image) return {archive_file(data_folder, DownloadTool::gallerydl, kind)};
    if (kind == DownloadKind::profile)
        return {archive_file(data_folder, DownloadTool::gallerydl, kind), archive_file(data_folder, DownloadTool::ytdlp, kind)};
    return {archive_file(data_folder, DownloadTool::ytdlp, kind)};
}

void append_program_arguments(Arguments& list, DownloadTool tool, DownloadKind kind, const ProgramSettings& settings,
                              const std::filesystem::path& data_folder) {
    const bool ytdlp = tool == DownloadTool::ytdlp;
    if (settings.skip_downloaded)
        list.insert(list.end(),
                    {"--download-archive", platform::utf8_from_path(archive_file(data_folder, tool, kind))});
    if (!settings.speed_limit.empty()) list.insert(list.end(), {"-r", settings.speed_limit});
    if (settings.sleep_requests > 0)
        set_pause_at_least(list, ytdlp ? "--sleep-requests" : "--sleep-request", settings.sleep_requests);
    if (settings.sleep_items > 0) set_pause_at_least(list, ytdlp ? "--sleep-interval" : "--sleep", settings.sleep_items);
    if (!settings.proxy.empty()) list.insert(list.end(), {"--proxy", settings.proxy});
}

}  // namespace tessary::engine
