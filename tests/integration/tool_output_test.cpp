// The job report read from the live output of Debian's yt-dlp and gallery-dl
// run by the Downloader against a local server. With TESSARY_UPDATE_FIXTURES=1
// each case also writes what the log got into tests/fixtures/tool-output/,
// which the unit tests of the reader replay (job_report_test.cpp): the save
// folder becomes /SAVE, the tool folder /TOOLS and the server's port PORT.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "engine/jobs/downloader.hpp"
#include "engine/jobs/job_report.hpp"
#include "helper_programs.hpp"
#include "media_server.hpp"
#include "recording_front_end.hpp"
#include "scratch_folder.hpp"

using namespace tessary;
using namespace tessary::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Media made once for every case.
struct Media {
    // Declared before the server, so it is destroyed after it: the folder is still there for as
    // long as the server may read from it.
    ScratchFolder folder;
    std::unique_ptr<MediaServer> server;

    // The order matters: the later steps read clip.mp4, large.mp4 and photo.jpg, and the server
    // starts last, when the files it is to serve are complete.
    Media() {
        const fs::path root = folder.path();
        // Makes a four-second test clip of the given size with a sine tone. It needs real picture
        // and sound, because the cases merge streams, extract audio and have the tools probe the
        // result.
        auto clip = [&](const std::string& name, const std::string& size) {
            run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                         "testsrc=duration=4:size=" + size + ":rate=25", "-f", "lavfi", "-i", "sine=duration=4",
                         "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
                         (root / name).string()});
        };
        clip("clip.mp4", "320x240");
        clip("large.mp4", "640x480");
        // The same bytes under a second name give the playlist page two good items at two
        // different addresses.
        fs::copy_file(root / "clip.mp4", root / "second.mp4");
        // HLS: two video-only heights and one audio stream, so that yt-dlp
        // picks a height and merges it with the audio. The master playlist
        // names the codecs; without them yt-dlp takes each height for a
        // complete stream and merges nothing.
        fs::create_directories(root / "hls");
        // The -map options order the output streams as 320x240 video, 640x480 video, audio. The
        // stream map makes one playlist of each, and %v numbers them in that order: stream_0 is
        // the low video, stream_1 the high one and stream_2 the audio.
        run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", (root / "clip.mp4").string(), "-i",
                     (root / "large.mp4").string(), "-map", "0:v", "-map", "1:v", "-map", "0:a", "-c", "copy", "-f",
                     "hls", "-hls_time", "2", "-hls_playlist_type", "vod", "-var_stream_map",
                     "v:0 v:1 a:0", (root / "hls" / "stream_%v.m3u8").string()});
        // Written by hand, so its stream names must follow the numbering of the ffmpeg call above:
        // a changed stream map there would pair a RESOLUTION or the audio group here with the
        // wrong playlist.
        write_bytes(root / "hls" / "show.m3u8",
                    "#EXTM3U\n#EXT-X-VERSION:3\n"
                    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"audio\",DEFAULT=YES,AUTOSELECT=YES,URI=\"stream_2.m3u8\"\n"
                    "#EXT-X-STREAM-INF:BANDWIDTH=120000,RESOLUTION=320x240,CODECS=\"avc1.64000d,mp4a.40.2\",AUDIO=\"aud\"\n"
                    "stream_0.m3u8\n"
                    "#EXT-X-STREAM-INF:BANDWIDTH=140000,RESOLUTION=640x480,CODECS=\"avc1.64001e,mp4a.40.2\",AUDIO=\"aud\"\n"
                    "stream_1.m3u8\n");
        // A page of three videos, the second missing: a playlist to yt-dlp.
        write_bytes(root / "list.html",
                    "<html><head><title>My List</title></head><body>"
                    "<video><source src=\"clip.mp4\" type=\"video/mp4\"></video>"
                    "<video><source src=\"missing.mp4\" type=\"video/mp4\"></video>"
                    "<video><source src=\"second.mp4\" type=\"video/mp4\"></video></body></html>");
        run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=64x48",
                     "-frames:v", "1", (root / "photo.jpg").string()});
        // The name says JPEG and the content is text, so the download itself succeeds and only the
        // conversion afterwards can fail.
        write_bytes(root / "broken.jpg", "not an image\n");
        // Answers normally but holds no media, which is what the two unsupported-address cases
        // need: the request succeeds and the tool finds nothing to take.
        write_bytes(root / "page.html", "<html><head><title>A page</title></head><body><p>Words only.</p></body></html>");
        // The scrape case asks for x.com/alice/photo.jpg on the local server and expects its files
        // below a folder named alice, so these folder names are part of that test.
        fs::create_directories(root / "x.com" / "alice");
        fs::copy_file(root / "photo.jpg", root / "x.com" / "alice" / "photo.jpg");
        server = std::make_unique<MediaServer>(root);
    }
};

// Owned by the suite: set in SetUpTestSuite and deleted in TearDownTestSuite. The test bodies run
// between the two and use it without a null check.
Media* media = nullptr;

// Each search resumes after the text just put in, so a replacement that contains `from` is not
// replaced again: "a" to "aa" turns "aba" into "aabaa". `from` must not be empty, since an empty
// string is found at every position.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Each test gets its own tool folder, save folder, front end and Downloader, so that a file saved
// by one test is not "already there" for another. Only the served media is shared.
class ToolOutput : public ::testing::Test {
protected:
    static void SetUpTestSuite() { media = new Media(); }
    static void TearDownTestSuite() {
        delete media;
        media = nullptr;
    }

    // The members are built before this body runs, so the Downloader is given the path of the bin
    // folder before the tools are linked into it. They have to be there by the time the first job
    // starts.
    ToolOutput() {
        link_debian_tools(tool_folder / "bin");
    }
    // Waits before the members go, so that no job still writes to the save folder or calls the
    // front end while they are destroyed. This also covers a test that an ASSERT ended early.
    ~ToolOutput() override { downloader.wait_for_idle(); }

    // Runs one job to its end and returns its report, read from the lines
    // the log got; saves them as the fixture `name` when asked to.
    engine::JobReport run(const std::string& name, const std::function<void()>& start, const std::string& tab,
                          const std::string& image_format = "") {
        // The front end keeps the calls of earlier runs in the same test. Starting at the current
        // count keeps their log, status and report out of this run.
        const std::size_t first_call = front_end.calls().size();
        start();
        // The calls are read only after the job has ended; before that the log could be partial
        // and the final status not yet sent.
        downloader.wait_for_idle();
        std::string log;
        std::string status;
        std::vector<Json> sent;
        // Log text is taken whatever tab it belongs to, while status and report must carry `tab`.
        // A run should therefore start one job only, or the logs of two would be mixed.
        for (std::size_t i = first_call; i < front_end.calls().size(); ++i) {
            const FrontEndCall call = front_end.calls()[i];
            if (call.kind == FrontEndCall::Kind::log) log += call.text;
            if (call.is_final_status() && call.tab_id == tab) status = call.record["status"];
            if (call.kind == FrontEndCall::Kind::report && call.tab_id == tab) sent.push_back(call.record);
        }
        // Only the exact value "1" writes fixtures; an unset variable, "0" or "yes" leaves the
        // source tree alone.
        if (const char* update = std::getenv("TESSARY_UPDATE_FIXTURES"); update && std::string(update) == "1") {
            std::string fixture = replace_all(log, save.path().string(), "/SAVE");
            fixture = replace_all(fixture, tool_folder.path().string(), "/TOOLS");
            // The port is replaced only together with its address, so that the same digits
            // elsewhere, such as in a size or a speed, stay as they were.
            fixture = replace_all(fixture, "127.0.0.1:" + std::to_string(media->server->port()), "127.0.0.1:PORT");
            fs::create_directories(TESSARY_SOURCE_DIR "/tests/fixtures/tool-output");
            // The first line of a fixture is the final status and the rest is the log, so whoever
            // replays it must split at the first newline.
            write_bytes(fs::path(TESSARY_SOURCE_DIR "/tests/fixtures/tool-output") / (name + ".log"),
                        status + "\n" + fixture);
        }
        // A second reader, separate from the Downloader's own, reads the whole log in one go. It
        // must be told the same save folder and image format as the job, which is why `run` takes
        // `image_format` besides the options hidden in `start`.
        engine::JobReportReader reader({save.path().string(), image_format});
        reader.read_text(log);
        // Set before the checks that follow, so that a failed expectation in the test prints the
        // log of this run and not of the one before.
        last_log = log;
        const engine::JobReport report = reader.finish(*engine::status_from_text(status), false);
        expect_the_job_sent(report, sent);
        return report;
    }

    // The Downloader's own reader, fed as the log is, sent the same report
    // once, with the size of the files that are there.
    void expect_the_job_sent(const engine::JobReport& report, const std::vector<Json>& sent) {
        // A failing ASSERT returns from this helper only: `run` still returns its report and the
        // test goes on. It keeps sent[0] from being read when no report came.
        ASSERT_EQ(sent.size(), 1u);
        Json wired = sent[0];
        // Added up afresh from the disk. A file the report names but that is gone adds nothing, so
        // a report naming two files of which one exists must have sent the size of that one.
        std::uintmax_t bytes = 0;
        for (const std::string& file : report.files)
            if (fs::exists(file)) bytes += fs::file_size(file);
        EXPECT_EQ(wired["bytes"], bytes);
        EXPECT_EQ(wired["entry"], nullptr);  // no history here
        EXPECT_EQ(wired["replaced_entry"], nullptr);
        // The three keys checked above are taken out because the reader's JSON is compared without
        // them. What remains must match exactly, so another key added only on sending would have
        // to be handled here too.
        wired.erase("bytes");
        wired.erase("entry");
        wired.erase("replaced_entry");
        EXPECT_EQ(wired, report.to_json());
    }

    // Overwrites any save_path in `extra`. A case that needs another folder has to build its
    // options by hand, as KnownFailuresAreWordedWithANextStep does.
    Json options(Json extra = Json::object()) {
        extra["save_path"] = save.path().string();
        return extra;
    }

    std::string in_save(const std::string& relative) { return (save / relative).string(); }

    ScratchFolder tool_folder;
    ScratchFolder save;
    RecordingFrontEnd front_end;
    // Must stay below tool_folder and front_end: its initialiser uses both, and being declared
    // later it is destroyed before them.
    engine::Downloader downloader{(tool_folder / "bin").string(), front_end};
    std::string last_log;
};

}  // namespace

TEST_F(ToolOutput, VideoSavedThenAlreadyThere) {
    // Kept in a variable because the very same job runs twice. The second run finds the file of
    // the first in the save folder, which is the case under test.
    auto start = [&] { downloader.start_download("video", media->server->url("clip.mp4"), options()); };
    engine::JobReport report = run("video", start, "video");
    ASSERT_EQ(report.files.size(), 1u) << last_log;
    EXPECT_TRUE(fs::is_regular_file(report.files[0])) << report.files[0];
    EXPECT_EQ(report.words, "Saved " + fs::path(report.files[0]).filename().string());

    report = run("video-already-downloaded", start, "video");
    EXPECT_EQ(report.words, "Already downloaded") << last_log;
}

TEST_F(ToolOutput, MergedVideoIsOneFileWithoutItsParts) {
    // The limit of 240 fits only the lower of the two served heights. Its video and audio are
    // separate streams, so yt-dlp downloads two parts and merges them.
    engine::JobReport report = run("merged-video", [&] {
        downloader.start_download("video", media->server->url("hls/show.m3u8"), options({{"resolution", 240}}));
    }, "video");
    // The log names the parts as well as the merged file; the report must list only the file that
    // remains.
    EXPECT_EQ(report.files, std::vector<std::string>{in_save("show - [240p].mp4")}) << last_log;
    EXPECT_EQ(report.words, "Saved show - [240p].mp4");
    EXPECT_EQ(fs::directory_iterator(save.path())->path().filename(), "show - [240p].mp4");
}

TEST_F(ToolOutput, AudioIsTheExtractedFile) {
    engine::JobReport report = run("audio", [&] {
        downloader.start_download("audio", media->server->url("clip.mp4"), options(), engine::DownloadKind::audio);
    }, "audio");
    // The download is clip.mp4, but the extraction leaves clip.mp3, so the report has to follow
    // the log past the first file name.
    EXPECT_EQ(report.files, std::vector<std::string>{in_save("clip.mp3")}) << last_log;
    EXPECT_TRUE(fs::is_regular_file(in_save("clip.mp3")));
}

TEST_F(ToolOutput, PlaylistWithAMissingItem) {
    engine::JobReport report = run("playlist-missing-item", [&] {
        downloader.start_download("video_playlist", media->server->url("list.html"), options(), engine::DownloadKind::video_playlist);
    }, "video_playlist");
    // The numbers are positions in the playlist, so the missing second item leaves a gap: 1 and 3,
    // not 1 and 2.
    EXPECT_EQ(report.files, (std::vector<std::string>{in_save("My List/1 - My List (1).mp4"),
                                                      in_save("My List/3 - My List (3).mp4")}))
        << last_log;
    EXPECT_EQ(report.words, "Finished with errors: 2 of 3 saved");
    EXPECT_EQ(report.error, "HTTP Error 404: File not found");
    ASSERT_EQ(report.failed_items.size(), 1u);
    // Counted from 1, like the numbers in the file names: the second of the three videos is item
    // 2.
    EXPECT_EQ(report.failed_items[0].item, 2);
    EXPECT_EQ(report.failed_items[0].error, "HTTP Error 404: File not found");
}

TEST_F(ToolOutput, ImagesConvertedFailedToConvertAndAlreadyThere) {
    // The image jobs are expected to save below a folder named after the host, without the port,
    // so the paths stay the same whichever port the server got.
    const std::string prefix = "127.0.0.1/";
    engine::JobReport report = run("image-converted", [&] {
        downloader.start_download("image", media->server->url("photo.jpg"), options({{"image_format", "png"}}),
                                  engine::DownloadKind::image);
    }, "image", "png");
    EXPECT_EQ(report.files, std::vector<std::string>{in_save(prefix + "photo.png")}) << last_log;
    EXPECT_TRUE(fs::is_regular_file(report.files.at(0)));

    report = run("image-conversion-failed", [&] {
        downloader.start_download("image", media->server->url("broken.jpg"), options({{"image_format", "png"}}),
                                  engine::DownloadKind::image);
    }, "image", "png");
    // The image was downloaded and could not be converted, so the report names the original, which
    // is still on the disk, and not a broken.png.
    EXPECT_EQ(report.files, std::vector<std::string>{in_save(prefix + "broken.jpg")}) << last_log;
    EXPECT_TRUE(fs::is_regular_file(report.files.at(0)));

    auto original = [&] {
        downloader.start_download("image", media->server->url("photo.jpg"), options(), engine::DownloadKind::image);
    };
    // Its report is not looked at. The run puts photo.jpg in the save folder, so that the next one
    // finds it present, and it gives the fixture of a plain image download.
    run("image", original, "image");
    report = run("image-already-present", original, "image");
    // Nothing new was saved, yet the file is still listed: the report tells where it is, and the
    // words say that it was there already.
    EXPECT_EQ(report.files, std::vector<std::string>{in_save(prefix + "photo.jpg")}) << last_log;
    EXPECT_EQ(report.words, "Already downloaded");
}

TEST_F(ToolOutput, NotFoundIsTheFailure) {
    engine::JobReport report = run("video-not-found", [&] {
        downloader.start_download("video", media->server->url("missing.mp4"), options());
    }, "video");
    EXPECT_EQ(report.status, engine::JobStatus::cancelled);
    EXPECT_EQ(report.words, "Failed: the address was not found on the site (HTTP 404): check that it is whole, or open it in a browser.") << last_log;

    report = run("image-not-found", [&] {
        downloader.start_download("image", media->server->url("missing.jpg"), options(), engine::DownloadKind::image);
    }, "image");
    EXPECT_EQ(report.words, "Failed: the address was not found on the site (HTTP 404): check that it is whole, or open it in a browser.") << last_log;
}

TEST_F(ToolOutput, ScrapeReportsBothPhases) {
    engine::JobReport report = run("scrape", [&] {
        downloader.start_profile_scrape("profile", media->server->url("x.com/alice/photo.jpg"), options());
    }, "profile");
    EXPECT_EQ(report.files, (std::vector<std::string>{in_save("alice/Photos/photo.jpg"),
                                                      in_save("alice/Videos/photo.jpg")}))
        << last_log;
    EXPECT_TRUE(report.has_items);
    EXPECT_EQ(report.items_saved, 2);
    EXPECT_EQ(report.words, "Photos: saved 1 file. Videos: saved 1 file.");
}

// Each failure the tab words for the user, as the real tools report it. The
// exact words are checked on the fixtures (job_report_test.cpp).
TEST_F(ToolOutput, KnownFailuresAreWordedWithANextStep) {
    write_bytes(save / "blocker", "a file where the save folder should be\n");
    // Built without options(), which would put the usual save folder back. The path is that of a
    // regular file, so no folder can be made there.
    const Json blocked = {{"save_path", in_save("blocker")}};
    // `image` chooses the tab and the download kind together, and `kind` is the failure expected
    // from the job.
    struct Case {
        std::string fixture;
        bool image;
        std::string url;
        Json options;
        std::string kind;
    };
    const Case cases[] = {
        {"failure-unsupported-video", false, media->server->url("page.html"), options(), "unsupported_address"},
        {"failure-unsupported-image", true, media->server->url("page.html"), options(), "unsupported_address"},
        // .invalid never resolves, so nothing leaves the machine.
        {"failure-site-not-found", false, "http://nonexistent.invalid/clip.mp4", options(), "site_not_found"},
        // Port 1 (tcpmux) has no listener here.
        {"failure-no-connection", true, "http://127.0.0.1:1/photo.jpg", options(), "no_connection"},
        {"failure-file-in-the-way-video", false, media->server->url("clip.mp4"), blocked, "file_in_the_way"},
        {"failure-file-in-the-way-image", true, media->server->url("photo.jpg"), blocked, "file_in_the_way"},
        // The source's heights are all known and all above the limit.
        {"failure-format-not-available", false, media->server->url("hls/show.m3u8"), options({{"resolution", 1}}),
         "format_not_available"},
        {"failure-removed", false, media->server->url("status/410/clip.mp4"), options(), "removed"},
        {"failure-sign-in", false, media->server->url("status/401/clip.mp4"), options(), "sign_in_needed"},
        {"failure-access-denied", true, media->server->url("status/403/photo.jpg"), options(), "access_denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string tab = c.image ? "image" : "video";
        engine::JobReport report = run(c.fixture, [&] {
            downloader.start_download(tab, c.url, c.options, c.image ? engine::DownloadKind::image : engine::DownloadKind::video);
        }, tab);
        EXPECT_EQ(report.outcome, engine::JobOutcome::failed) << last_log;
        // Ends the whole test, not just this case, because the lines below read through `failure`.
        ASSERT_TRUE(report.failure) << report.error << "\n" << last_log;
        EXPECT_EQ(report.failure->kind, c.kind);
        // The tab shows the explanation and the next step joined by one space, while `error` must
        // still hold the tool's own message.
        EXPECT_EQ(report.words, report.failure->words + " " + report.failure->next_step);
        EXPECT_FALSE(report.error.empty());
        EXPECT_TRUE(report.files.empty());
    }
}

// yt-dlp 2023.03.04 finding no subtitles says so on an [info] line and
// saves the video: the job is no failure, and the words say what is missing.
TEST_F(ToolOutput, NoSubtitlesIsNoFailure) {
    engine::JobReport report = run("video-no-subtitles", [&] {
        downloader.start_download("video", media->server->url("clip.mp4"), options({{"subtitle_choice", "best"}}));
    }, "video");
    // The missing subtitles are told by a flag and an added sentence; the outcome stays `saved`,
    // and the words still begin with the saved file.
    EXPECT_EQ(report.outcome, engine::JobOutcome::saved) << last_log;
    EXPECT_TRUE(report.no_subtitles);
    EXPECT_EQ(report.words, "Saved clip.mp4. No subtitles were found in the chosen languages.");
}

// Without ffmpeg (none in the tool folder, none on PATH), as on a system
// where it was never installed: yt-dlp saves the two parts of a merge
// unmerged and fails an audio extraction; gallery-dl's conversion command
// fails and leaves the original. The words name ffmpeg and the Tools panel.
TEST_F(ToolOutput, WithoutFfmpegTheReportSaysToGetIt) {
    fs::remove(tool_folder / "bin" / "ffmpeg");
    fs::remove(tool_folder / "bin" / "ffprobe");
    ScratchFolder empty_path;
    // Copied into a string before PATH is changed, since setenv may invalidate the pointer getenv
    // returned. An unset PATH is taken as empty.
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", empty_path.path().c_str(), 1);
    // Restores PATH in a destructor, so that it also happens when an ASSERT leaves the test early;
    // the tests that follow in this process need their programs back. Being declared after
    // empty_path, it runs before that folder is removed.
    struct RestorePath {
        std::string path;
        ~RestorePath() { ::setenv("PATH", path.c_str(), 1); }
    } restore{old_path};
    const std::string get_ffmpeg = "Get ffmpeg from the Tools panel.";

    engine::JobReport report = run("ffmpeg-missing-merge", [&] {
        downloader.start_download("video", media->server->url("hls/show.m3u8"), options({{"resolution", 240}}));
    }, "video");
    EXPECT_EQ(report.status, engine::JobStatus::finished) << last_log;
    EXPECT_EQ(report.outcome, engine::JobOutcome::saved);
    // The same request gives one merged file in MergedVideoIsOneFileWithoutItsParts; without
    // ffmpeg both parts stay and both are listed.
    EXPECT_EQ(report.files.size(), 2u) << "the video and audio, unmerged";
    // A job that saved something carries the hint as advice. One that failed carries it as its
    // failure, and then no advice repeats it, as the audio case below checks.
    ASSERT_EQ(report.advice.size(), 1u);
    EXPECT_EQ(report.advice[0].kind, "ffmpeg_missing");
    EXPECT_EQ(report.advice[0].next_step, get_ffmpeg);

    report = run("ffmpeg-missing-audio", [&] {
        downloader.start_download("audio", media->server->url("clip.mp4"), options(), engine::DownloadKind::audio);
    }, "audio");
    EXPECT_EQ(report.outcome, engine::JobOutcome::failed) << last_log;
    ASSERT_TRUE(report.failure);
    EXPECT_EQ(report.failure->kind, "ffmpeg_missing");
    EXPECT_EQ(report.failure->next_step, get_ffmpeg);
    EXPECT_TRUE(report.advice.empty()) << "the failure says it already";

    report = run("ffmpeg-missing-image-conversion", [&] {
        downloader.start_download("image", media->server->url("photo.jpg"), options({{"image_format", "png"}}),
                                  engine::DownloadKind::image);
    }, "image", "png");
    // The options ask for PNG, but the file on the disk is the unconverted JPEG, so that is the
    // one the report must name.
    EXPECT_EQ(report.files, std::vector<std::string>{in_save("127.0.0.1/photo.jpg")}) << last_log;
    ASSERT_EQ(report.advice.size(), 1u);
    EXPECT_EQ(report.advice[0].kind, "ffmpeg_missing");
}
