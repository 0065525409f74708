#pragma once
// A local HTTP server (tests/support/media_server.py) serving a folder on
// 127.0.0.1, optionally slowly, for tests that run the real tools.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace tessary::test {

class MediaServer {
public:
    // bytes_per_second 0: full speed.
    explicit MediaServer(const std::filesystem::path& folder, int bytes_per_second = 0);
    // On `host` (a loopback address) and `port`. Throws std::runtime_error
    // when it cannot listen there (a port below 1024 needs root).
    MediaServer(const std::filesystem::path& folder, const std::string& host, int port);
    ~MediaServer();
    MediaServer(const MediaServer&) = delete;
    MediaServer& operator=(const MediaServer&) = delete;

    int port() const { return port_; }
    // http://HOST:PORT/ followed by the path (already URL-encoded); without
    // ":PORT" on port 80, as gallery-dl's generic extractor needs it.
    std::string url(const std::string& path) const;
    long long pid() const { return process_->id(); }

private:
    std::shared_ptr<platform::Process> process_;
    std::string host_ = "127.0.0.1";
    int port_ = 0;
};

// Fills `folder` (created if missing) with links to Debian's yt-dlp,
// gallery-dl, ffmpeg and ffprobe: a tool folder of the real tools.
void link_debian_tools(const std::filesystem::path& folder);

// Processes (not zombies) whose process group is `group`.
std::vector<long long> processes_in_group(long long group);

}  // namespace tessary::test
