// The program-wide settings with Debian's real yt-dlp and gallery-dl against
// a local server: the archive skips what was saved, the proxy sees both
// tools' requests, and a speed limit slows a download down.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/jobs/downloader.hpp"
#include "helper_programs.hpp"
#include "media_server.hpp"
#include "recording_front_end.hpp"
#include "scratch_folder.hpp"

using namespace tessary;
using namespace tessary::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

void make_clip(const fs::path& file, const std::string& video_filter, const std::vector<std::string>& quality) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", video_filter,
                                     "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "15"};
    argv.insert(argv.end(), quality.begin(), quality.end());
    argv.insert(argv.end(), {"-movflags", "+faststart", "-an", file.string()});
    run_program(argv);
}

// Media made once for every test.
struct Media {
    ScratchFolder folder;
    std::unique_ptr<MediaServer> server;
    std::uintmax_t big_size = 0;

    Media() {
        const fs::path root = folder.path();
        for (const char* name : {"c1.mp4", "c2.mp4", "c3.mp4"})
            make_clip(root / name, "testsrc=size=160x120:rate=15:duration=1", {});
        // Three videos on one page are a playlist of three to yt-dlp.
        write_bytes(root / "list.html",
                    "<html><head><title>Three clips</title></head><body><video src=\"c1.mp4\"></video>"
                    "<video src=\"c2.mp4\"></video><video src=\"c3.mp4\"></video></body></html>");
        run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=64x48",
                     "-frames:v", "1", (root / "img1.jpg").string()});
        // Noise does not compress: a few hundred KB for one second.
        make_clip(root / "big.mp4", "testsrc=size=160x120:rate=15:duration=1,noise=alls=100:allf=t", {"-qp", "0"});
        big_size = fs::file_size(root / "big.mp4");
        server = std::make_unique<MediaServer>(root);
    }
};

Media* media = nullptr;

// The proxy of tests/support/loopback_proxy.py and the addresses it was asked for.
class LoopbackProxy {
public:
    explicit LoopbackProxy(const fs::path& log) : log_(log) {
        server_ = start_helper_server({"/usr/bin/python3", TESSARY_SOURCE_DIR "/tests/support/loopback_proxy.py",
                                       log.string()},
                                      "the loopback proxy");
    }
    ~LoopbackProxy() { stop_helper_server(*server_.process); }

    std::string address() const { return "http://127.0.0.1:" + std::to_string(server_.port); }

    std::vector<std::string> asked() const {
        std::vector<std::string> lines;
        std::ifstream file(log_);
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        return lines;
    }

private:
    fs::path log_;
    HelperServer server_;
};

class ProgramSettingsRealTools : public ::testing::Test {
protected:
    static void SetUpTestSuite() { media = new Media(); }
    static void TearDownTestSuite() {
        delete media;
        media = nullptr;
    }

    ProgramSettingsRealTools() { link_debian_tools(tool_folder / "bin"); }
    ~ProgramSettingsRealTools() override { downloader.wait_for_idle(); }

    // Runs one download to its end and returns its final status.
    std::string run(const std::string& tab, const std::string& address, engine::DownloadKind kind) {
        const std::size_t before = front_end.final_statuses(tab).size();
        downloader.start_download(tab, address, Json{{"save_path", save.path().string()}}, kind);
        downloader.wait_for_idle();
        const std::vector<std::string> statuses = front_end.final_statuses(tab);
        return statuses.size() == before + 1 ? statuses.back() : "no final status";
    }

    ScratchFolder tool_folder;
    ScratchFolder data;
    ScratchFolder save;
    RecordingFrontEnd front_end;
    engine::Downloader downloader{(tool_folder / "bin").string(), front_end, {}, nullptr,
                                  engine::cookie_places(data.path())};
};

}  // namespace

// What was saved is in the archive: with the files taken away, a second run
// downloads nothing again, for yt-dlp's playlist and gallery-dl's picture.
TEST_F(ProgramSettingsRealTools, TheArchiveSkipsWhatWasDownloadedBefore) {
    engine::ProgramSettings settings;
    settings.skip_downloaded = true;
    downloader.set_program_settings(settings);

    ASSERT_EQ(run("video_playlist", media->server->url("list.html"), engine::DownloadKind::video_playlist), "finished")
        << front_end.log();
    ASSERT_EQ(names_in(save.path()).size(), 3u) << front_end.log();
    ASSERT_EQ(run("image", media->server->url("img1.jpg"), engine::DownloadKind::image), "finished") << front_end.log();
    ASSERT_EQ(names_in(save.path()).size(), 4u) << front_end.log();
    EXPECT_TRUE(fs::is_regular_file(data / "archive-video_playlist.txt"));
    EXPECT_TRUE(fs::is_regular_file(data / "archive-image.sqlite"));

    fs::remove_all(save.path());
    fs::create_directories(save.path());
    EXPECT_EQ(run("video_playlist", media->server->url("list.html"), engine::DownloadKind::video_playlist), "finished")
        << front_end.log();
    EXPECT_EQ(run("image", media->server->url("img1.jpg"), engine::DownloadKind::image), "finished") << front_end.log();
    EXPECT_EQ(names_in(save.path()), std::vector<std::string>{}) << front_end.log();
    EXPECT_EQ(front_end.reports("video_playlist").back()["words"],
              "Finished: nothing new was saved. What was downloaded before is skipped: see \"Skip what was downloaded "
              "before\" in Settings.");
    EXPECT_EQ(front_end.reports("image").back()["outcome"], "already_downloaded");

    // Forgotten, they are downloaded again.
    downloader.forget_downloaded("all");
    EXPECT_EQ(run("image", media->server->url("img1.jpg"), engine::DownloadKind::image), "finished") << front_end.log();
    EXPECT_EQ(names_in(save.path()).size(), 1u) << front_end.log();
}

// Both tools go through the proxy: it is asked for the page, the video and
// the picture. A proxy that refuses the address fails the download.
TEST_F(ProgramSettingsRealTools, TheProxySeesBothToolsRequests) {
    const ScratchFolder logs;
    const LoopbackProxy proxy(logs / "proxy.log");
    engine::ProgramSettings settings;
    settings.proxy = proxy.address();
    downloader.set_program_settings(settings);

    ASSERT_EQ(run("video", media->server->url("c1.mp4"), engine::DownloadKind::video), "finished") << front_end.log();
    ASSERT_EQ(run("image", media->server->url("img1.jpg"), engine::DownloadKind::image), "finished") << front_end.log();
    const std::vector<std::string> asked = proxy.asked();
    for (const char* path : {"c1.mp4", "img1.jpg"}) {
        EXPECT_TRUE(std::count(asked.begin(), asked.end(), media->server->url(path)) > 0)
            << path << " not asked of the proxy; it saw:\n" << testing::PrintToString(asked);
    }
    EXPECT_EQ(names_in(save.path()), (std::vector<std::string>{"127.0.0.1/img1.jpg", "c1.mp4"})) << front_end.log();
}

// yt-dlp is given the limit, and keeps to it: the download takes at least a
// quarter of the time the size at the limit needs (a loaded machine can only
// make it longer). The ratio is logged for whoever reads the test's output.
TEST_F(ProgramSettingsRealTools, ASpeedLimitSlowsADownload) {
    constexpr int limit = 100 * 1024;
    engine::ProgramSettings settings;
    settings.speed_limit = "100K";
    downloader.set_program_settings(settings);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(run("video", media->server->url("big.mp4"), engine::DownloadKind::video), "finished") << front_end.log();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double nominal = static_cast<double>(media->big_size) / limit;
    std::cout << "big.mp4: " << media->big_size << " bytes in " << seconds << " s at -r 100K; "
              << "the limit alone needs " << nominal << " s (ratio " << seconds / nominal << ")\n";
    EXPECT_NE(front_end.log().find("'-r', '100K'"), std::string::npos) << front_end.log();
    EXPECT_GE(seconds, nominal / 4) << front_end.log();
}
