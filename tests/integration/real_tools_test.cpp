// The engine driving Debian's real yt-dlp, gallery-dl and ffmpeg against a
// local HTTP server that serves media made by ffmpeg at test time.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "engine/downloader.hpp"
#include "fake_tools.hpp"
#include "helper_programs.hpp"
#include "media_server.hpp"
#include "recording_front_end.hpp"
#include "scratch_folder.hpp"

using namespace tessary;
using namespace tessary::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Media shared by every test: made once, served at full speed and slowly.
struct Media {
    ScratchFolder folder;
    std::unique_ptr<MediaServer> server;
    std::unique_ptr<MediaServer> slow_server;

    Media() {
        const fs::path root = folder.path();
        const std::string clip = (root / "clip.mp4").string();
        run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                     "testsrc=duration=4:size=320x240:rate=25", "-f", "lavfi", "-i", "sine=duration=4", "-c:v",
                     "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clip});
        fs::copy_file(clip, root / "second.mp4");
        // An HLS master playlist states the height, which a plain .mp4 link does not.
        fs::create_directories(root / "hls");
        run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", clip, "-map", "0:v", "-map", "0:a", "-c",
                     "copy", "-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod", "-master_pl_name",
                     "master.m3u8", "-var_stream_map", "v:0,agroup:aud a:0,agroup:aud",
                     (root / "hls" / "stream_%v.m3u8").string()});
        // A page with several videos is a playlist to yt-dlp.
        write_bytes(root / "list.html",
                    "<html><head><title>My List</title></head><body>"
                    "<video><source src=\"clip.mp4\" type=\"video/mp4\"></video>"
                    "<video><source src=\"second.mp4\" type=\"video/mp4\"></video></body></html>");
        const fs::path photo = root / "photo.jpg";
        run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=64x48",
                     "-frames:v", "1", photo.string()});
        fs::copy_file(photo, root / "with space.jpg");
        fs::copy_file(photo, root / "x$(touch PWNED).jpg");
        fs::create_directories(root / "x.com" / "alice");
        fs::copy_file(photo, root / "x.com" / "alice" / "photo.jpg");

        server = std::make_unique<MediaServer>(root);
        slow_server = std::make_unique<MediaServer>(root, 8000);
    }
};

Media* media = nullptr;

class RealTools : public ::testing::Test {
protected:
    static void SetUpTestSuite() { media = new Media(); }
    static void TearDownTestSuite() {
        delete media;
        media = nullptr;
    }

    RealTools() {
        link_debian_tools(tool_folder / "bin");
    }
    ~RealTools() override { downloader.wait_for_idle(); }

    Json options(Json extra = Json::object()) {
        extra["save_path"] = save.path().string();
        return extra;
    }

    // What the job logged, for failure messages.
    std::string log() { return front_end.log(); }

    ScratchFolder tool_folder;
    ScratchFolder save;
    RecordingFrontEnd front_end;
    engine::Downloader downloader{(tool_folder / "bin").string(), front_end};
};

}  // namespace

TEST_F(RealTools, SingleVideoIsNamedWithItsHeight) {
    downloader.start_download("video", media->server->url("hls/master.m3u8"), options({{"resolution", 240}}));
    ASSERT_EQ(front_end.wait_for_final_status("video", 120s), "finished") << log();
    EXPECT_TRUE(fs::is_regular_file(save / "master - [240p].mp4")) << log();
    EXPECT_NE(log().find("[debug] Command-line config: ['--verbose'"), std::string::npos);
}

TEST_F(RealTools, SingleAudioIsExtractedToMp3WithProgress) {
    downloader.start_download("audio", media->server->url("clip.mp4"), options(), true);
    ASSERT_EQ(front_end.wait_for_final_status("audio", 120s), "finished") << log();
    EXPECT_TRUE(fs::is_regular_file(save / "clip.mp3")) << log();
    EXPECT_FALSE(front_end.progress_records("audio").empty()) << log();
}

TEST_F(RealTools, VideoPlaylistGoesIntoItsOwnFolderNumbered) {
    downloader.start_download("playlist", media->server->url("list.html"), options(), false, true);
    ASSERT_EQ(front_end.wait_for_final_status("playlist", 120s), "finished") << log();
    EXPECT_TRUE(fs::is_regular_file(save / "My List" / "1 - My List (1).mp4")) << log();
    EXPECT_TRUE(fs::is_regular_file(save / "My List" / "2 - My List (2).mp4")) << log();
}

TEST_F(RealTools, ImagesArriveAsTheyAreOrConvertedWhateverTheirNames) {
    const fs::path folder = save / "directlink";
    const std::string prefix = "127.0.0.1:" + std::to_string(media->server->port()) + "__";
    struct {
        std::string path;  // as served, URL-encoded
        std::string format;
        std::string expected;  // the file left in the save folder
        std::string removed;   // the file converted and removed, if any
    } cases[] = {
        {"photo.jpg", "original", "photo.jpg", ""},
        {"photo.jpg", "png", "photo.jpg.png", "photo.jpg"},
        {"with%20space.jpg", "png", "with space.jpg.png", "with space.jpg"},
        {"x%24%28touch%20PWNED%29.jpg", "png", "x$(touch PWNED).jpg.png", "x$(touch PWNED).jpg"},
    };
    for (const auto& c : cases) {
        if (!c.removed.empty()) fs::remove(folder / (prefix + c.removed));
        std::size_t before = front_end.final_statuses("image").size();
        downloader.start_download("image", media->server->url(c.path), options({{"image_format", c.format}}), false,
                                  true, true);
        downloader.wait_for_idle();
        ASSERT_EQ(front_end.final_statuses("image").size(), before + 1) << log();
        EXPECT_EQ(front_end.final_statuses("image").back(), "finished") << c.path << log();
        EXPECT_TRUE(fs::is_regular_file(folder / (prefix + c.expected))) << c.expected << log();
        if (!c.removed.empty()) {
            EXPECT_FALSE(fs::exists(folder / (prefix + c.removed))) << c.removed;
        }
    }
    // A good conversion writes nothing of ffmpeg's into the log.
    EXPECT_EQ(log().find("ffmpeg version"), std::string::npos) << log();
    EXPECT_EQ(log().find("Stream mapping"), std::string::npos) << log();
    // The file name's $(...) was never run by the shell.
    EXPECT_FALSE(fs::exists("PWNED"));
    EXPECT_FALSE(fs::exists(folder / "PWNED"));
}

// yt-dlp's generic extractor takes the image for a direct video link, so
// phase 2 also saves a copy under Videos; the failing-phase statuses are
// covered with fake tools.
TEST_F(RealTools, ProfileScrapePutsPhotosIntoTheUsersFolder) {
    downloader.start_profile_scrape("profile", media->server->url("x.com/alice/photo.jpg"), options());
    ASSERT_EQ(front_end.wait_for_final_status("profile", 120s), "finished") << log();
    EXPECT_TRUE(fs::is_regular_file(save / "alice" / "Photos" / "photo.jpg")) << log();
    EXPECT_NE(log().find("\n[Engine] Phase 2 - Scraping videos...\n"), std::string::npos);
    EXPECT_EQ(front_end.final_statuses("profile").size(), 1u);
}

TEST_F(RealTools, CancelledSlowDownloadLeavesNoToolProcessBehind) {
    downloader.start_download("slow", media->slow_server->url("clip.mp4"), options());
    ASSERT_TRUE(front_end.wait_until([](const std::vector<FrontEndCall>& calls) {
        for (const FrontEndCall& call : calls)
            if (call.kind == FrontEndCall::Kind::progress) return true;
        return false;
    }, 60s)) << log();
    std::vector<long long> tools;
    for (long long child : child_processes())
        if (child != media->server->pid() && child != media->slow_server->pid()) tools.push_back(child);
    ASSERT_EQ(tools.size(), 1u);

    downloader.cancel_download("slow");
    downloader.wait_for_idle();
    EXPECT_EQ(front_end.final_statuses("slow"), std::vector<std::string>{"cancelled"});
    EXPECT_TRUE(process_ends_within(tools[0], 5000ms));
    EXPECT_TRUE(processes_in_group(tools[0]).empty());
}
