#include "media_server.hpp"

#include "fake_tools.hpp"
#include "helper_programs.hpp"

namespace tessary::test {

MediaServer::MediaServer(const std::filesystem::path& folder, int bytes_per_second) {
    HelperServer server = start_helper_server({"/usr/bin/python3", TESSARY_SOURCE_DIR "/tests/support/media_server.py",
                                               folder.string(), std::to_string(bytes_per_second)},
                                              "the media server");
    process_ = std::move(server.process);
    port_ = server.port;
}

MediaServer::MediaServer(const std::filesystem::path& folder, const std::string& host, int port) : host_(host) {
    HelperServer server = start_helper_server({"/usr/bin/python3", TESSARY_SOURCE_DIR "/tests/support/media_server.py",
                                               folder.string(), "0", host, std::to_string(port)},
                                              "the media server");
    process_ = std::move(server.process);
    port_ = server.port;
}

MediaServer::~MediaServer() { stop_helper_server(*process_); }

std::string MediaServer::url(const std::string& path) const {
    return "http://" + host_ + (port_ == 80 ? "" : ":" + std::to_string(port_)) + "/" + path;
}

std::vector<long long> processes_in_group(long long group) {
    std::vector<long long> members;
    // An ended process keeps its table entry and group until it is reaped, so state "Z" must not
    // count as a member.
    for (const auto& process : process_table())
        if (process.state != "Z" && process.group == group) members.push_back(process.pid);
    return members;
}

void link_debian_tools(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    // create_symlink throws when the name already exists, so a folder can be filled only once.
    for (const char* tool : {"yt-dlp", "gallery-dl", "ffmpeg", "ffprobe"})
        std::filesystem::create_symlink(std::filesystem::path("/usr/bin") / tool, folder / tool);
}

}  // namespace tessary::test
