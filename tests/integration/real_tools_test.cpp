// The engine driving Debian's real yt-dlp, gallery-dl and ffmpeg against a
// local HTTP server that serves media made by ffmpeg at test time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/jobs/downloader.hpp"
#include "engine/store/history.hpp"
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
        fs::create_directories(root / "members");
        fs::copy_file(clip, root / "members" / "clip.mp4");
        // Another source of the same title.
        fs::create_directories(root / "other");
        fs::copy_file(root / "second.mp4", root / "other" / "clip.mp4");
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

// A plain link states no height: a height limit lets it through, and its name
// has no height part. The chosen container is kept whether or not yt-dlp
// merges anything.
TEST_F(RealTools, VideosWithoutAHeightOrMergeStillGetTheirLimitAndContainer) {
    struct {
        const char* path;
        Json extra;
        const char* expected;
    } cases[] = {
        {"clip.mp4", {{"resolution", 720}}, "clip.mp4"},
        {"clip.mp4", {{"resolution", 720}, {"video_format", "mkv"}}, "clip.mkv"},
        {"hls/master.m3u8", {{"resolution", 240}, {"video_format", "mkv"}}, "master - [240p].mkv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        const ScratchFolder folder;
        Json opts = c.extra;
        opts["save_path"] = folder.path().string();
        const std::size_t before = front_end.final_statuses("video").size();
        downloader.start_download("video", media->server->url(c.path), opts);
        downloader.wait_for_idle();
        ASSERT_EQ(front_end.final_statuses("video").size(), before + 1) << log();
        EXPECT_EQ(front_end.final_statuses("video").back(), "finished") << log();
        EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{c.expected}) << log();
        // The remuxer's lines are none the report reads: what it saved comes
        // from yt-dlp's list of final paths.
        const Json report = front_end.reports("video").back();
        EXPECT_EQ(report["files"], Json::array({(folder / c.expected).string()})) << log();
        EXPECT_EQ(report["words"], "Saved " + std::string(c.expected)) << log();
    }
}

// Two sources of one title in one save folder: the second gets a name of its
// own, and only the same address again is "Already downloaded". The audio
// tab's file is the extracted one, which yt-dlp finds already there too.
TEST_F(RealTools, ASecondSourceOfTheSameTitleIsSavedUnderANameOfItsOwn) {
    const ScratchFolder data;
    engine::History history(data / "downloads.jsonl");
    engine::Downloader recorded{(tool_folder / "bin").string(), front_end, {}, &history};
    for (const auto& [tab, kind, extension] : {std::tuple{"video", engine::DownloadKind::video, ".mp4"},
                                               std::tuple{"audio", engine::DownloadKind::audio, ".mp3"}}) {
        const ScratchFolder folder;
        const std::string first = std::string("clip") + extension;
        const std::string second = std::string("clip (2)") + extension;
        const struct {
            const char* path;
            std::string file;
            std::string words;
        } steps[] = {
            {"clip.mp4", first, "Saved " + first},
            {"other/clip.mp4", second, "Saved " + second},
            {"clip.mp4", first, "Already downloaded"},
            {"other/clip.mp4", second, "Already downloaded"},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(std::string(tab) + " " + step.path);
            const std::size_t before = front_end.reports(tab).size();
            recorded.start_download(tab, media->server->url(step.path), {{"save_path", folder.path().string()}}, kind);
            recorded.wait_for_idle();
            ASSERT_EQ(front_end.reports(tab).size(), before + 1) << log();
            const Json report = front_end.reports(tab).back();
            EXPECT_EQ(report["words"], step.words) << log();
            EXPECT_EQ(report["files"], Json::array({(folder / step.file).string()})) << log();
        }
        EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{second, first}));
    }
}

// Media for signed-in users alone: the cookie file opens it, and without it
// the report says the site wants the user signed in. yt-dlp rewrites the
// cookie file it gets; the user's file stays byte for byte as it was.
TEST_F(RealTools, ACookieFileOpensMembersOnlyMediaAndStaysAsTheUserMadeIt) {
    const ScratchFolder data;
    engine::Downloader with_copies{(tool_folder / "bin").string(), front_end, {}, nullptr,
                                   engine::cookie_places(data.path())};
    const std::string cookies = "# Netscape HTTP Cookie File\n"
                                "127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tsigned-in\n"
                                "#HttpOnly_127.0.0.1\tFALSE\t/members\tFALSE\t4102444800\tprefs\ta b\n";
    write_bytes(save / "cookies.txt", cookies);

    with_copies.start_download("video", media->server->url("members/clip.mp4"), options());
    // yt-dlp's exit status 1 is the status "cancelled"; the report tells.
    ASSERT_TRUE(front_end.wait_for_final_status("video", 120s)) << log();
    const std::optional<Json> refused = front_end.wait_for_report("video");
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)["words"], "Failed: the site wants you signed in: Sign in to a site…") << log();

    with_copies.start_download("audio", media->server->url("members/clip.mp4"),
                               options({{"cookie_file", (save / "cookies.txt").string()}}), engine::DownloadKind::audio);
    ASSERT_EQ(front_end.wait_for_final_status("audio", 120s), "finished") << log();
    EXPECT_TRUE(fs::is_regular_file(save / "clip.mp3")) << log();
    EXPECT_EQ(read_bytes(save / "cookies.txt"), cookies);
    with_copies.wait_for_idle();
    EXPECT_TRUE(fs::is_empty(engine::cookie_places(data.path()).copies_folder));
}

TEST_F(RealTools, SingleAudioIsExtractedToMp3WithProgress) {
    downloader.start_download("audio", media->server->url("clip.mp4"), options(), engine::DownloadKind::audio);
    ASSERT_EQ(front_end.wait_for_final_status("audio", 120s), "finished") << log();
    EXPECT_TRUE(fs::is_regular_file(save / "clip.mp3")) << log();
    EXPECT_FALSE(front_end.progress_records("audio").empty()) << log();
}

TEST_F(RealTools, VideoPlaylistGoesIntoItsOwnFolderNumbered) {
    downloader.start_download("playlist", media->server->url("list.html"), options(), engine::DownloadKind::video_playlist);
    ASSERT_EQ(front_end.wait_for_final_status("playlist", 120s), "finished") << log();
    EXPECT_TRUE(fs::is_regular_file(save / "My List" / "1 - My List (1).mp4")) << log();
    EXPECT_TRUE(fs::is_regular_file(save / "My List" / "2 - My List (2).mp4")) << log();
}

// A single item given to a playlist tab is saved as its single tab saves it,
// not under "NA/NA - ...".
TEST_F(RealTools, ASingleItemInAPlaylistTabIsNamedAsInItsSingleTab) {
    struct {
        const char* path;
        bool is_audio;
        const char* expected;
    } cases[] = {
        {"clip.mp4", false, "clip.mp4"},
        {"hls/master.m3u8", false, "master - [240p].mp4"},
        {"clip.mp4", true, "clip.mp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        const ScratchFolder folder;
        const std::size_t before = front_end.final_statuses("playlist").size();
        downloader.start_download("playlist", media->server->url(c.path), {{"save_path", folder.path().string()}},
                                  c.is_audio ? engine::DownloadKind::audio_playlist : engine::DownloadKind::video_playlist);
        downloader.wait_for_idle();
        ASSERT_EQ(front_end.final_statuses("playlist").size(), before + 1) << log();
        EXPECT_EQ(front_end.final_statuses("playlist").back(), "finished") << log();
        EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{c.expected}) << log();
    }
}

// Pictures from a plain link go into a folder named after the host without
// its port, under their own names, converted ones with their extension
// replaced; the report names the file that is there.
TEST_F(RealTools, ImagesArriveAsTheyAreOrConvertedWhateverTheirNames) {
    const fs::path folder = save / "127.0.0.1";
    struct {
        std::string path;  // as served, URL-encoded
        std::string format;
        std::string expected;  // the file left in the save folder
        std::string removed;   // the file converted and removed, if any
    } cases[] = {
        {"photo.jpg", "original", "photo.jpg", ""},
        {"photo.jpg", "png", "photo.png", "photo.jpg"},
        {"photo.jpg", "jpg", "photo.jpg", ""},
        {"with%20space.jpg", "png", "with space.png", "with space.jpg"},
        {"x%24%28touch%20PWNED%29.jpg", "png", "x$(touch PWNED).png", "x$(touch PWNED).jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " as " + c.format);
        fs::remove_all(folder);  // gallery-dl skips a file that is there
        std::size_t before = front_end.final_statuses("image").size();
        downloader.start_download("image", media->server->url(c.path), options({{"image_format", c.format}}),
                                  engine::DownloadKind::image);
        downloader.wait_for_idle();
        ASSERT_EQ(front_end.final_statuses("image").size(), before + 1) << log();
        EXPECT_EQ(front_end.final_statuses("image").back(), "finished") << log();
        EXPECT_TRUE(fs::is_regular_file(folder / c.expected)) << log();
        if (!c.removed.empty()) {
            EXPECT_FALSE(fs::exists(folder / c.removed)) << c.removed;
        }
        EXPECT_EQ(front_end.reports("image").back()["files"], Json::array({(folder / c.expected).string()})) << log();
    }
    for (const std::string& name : names_in(save.path())) EXPECT_TRUE(name.starts_with("127.0.0.1")) << name;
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
    // The partial file stays for the download to carry on from, and the
    // report says so.
    const fs::path partial = save / "clip.mp4.part";
    EXPECT_TRUE(fs::is_regular_file(partial)) << log();
    const Json report = front_end.reports("slow").back();
    EXPECT_EQ(report["partial_file"], partial.string());
    EXPECT_EQ(report["words"], "Cancelled. The partial file clip.mp4.part was kept: downloading the same address "
                               "into the same folder again carries on from it.");
}
