// Subtitles, chapters, a time range and embedding through the engine with
// Debian's real yt-dlp, ffmpeg and ffprobe, against a local server serving
// media made by ffmpeg at test time. SponsorBlock and automatic captions come
// from no local source: their arguments are tested in
// tests/unit/extra_choices_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/jobs/downloader.hpp"
#include "fake_tools.hpp"
#include "helper_programs.hpp"
#include "media_server.hpp"
#include "recording_front_end.hpp"
#include "scratch_folder.hpp"

using namespace tessary;
using namespace tessary::test;
namespace fs = std::filesystem;

namespace {

// 160x120 at 15 frames a second with a keyframe each second, so that cuts
// and chapter splits land on whole seconds; the index at the front unless
// `index_at_end`.
void make_clip(const fs::path& file, int seconds, bool index_at_end = false) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                     "testsrc=size=160x120:rate=15:duration=" + std::to_string(seconds), "-f", "lavfi",
                                     "-i", "sine=frequency=440:duration=" + std::to_string(seconds), "-c:v", "libx264",
                                     "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "15", "-c:a", "aac", "-b:a",
                                     "64k", "-shortest"};
    if (!index_at_end) argv.insert(argv.end(), {"-movflags", "+faststart"});
    argv.push_back(file.string());
    run_program(argv);
}

std::string subtitles(const std::string& first, const std::string& second) {
    return "WEBVTT\n\n00:00:00.000 --> 00:00:02.000\n" + first + "\n\n00:00:02.000 --> 00:00:04.000\n" + second + "\n";
}

// Shared by every test: made once.
struct Media {
    ScratchFolder folder;
    std::unique_ptr<MediaServer> server;

    Media() {
        const fs::path root = folder.path();
        make_clip(root / "base.mp4", 4);
        make_clip(root / "six.mp4", 6, true);
        make_clip(root / "six_fs.mp4", 6);
        run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=160x120",
                     "-frames:v", "1", (root / "thumb.jpg").string()});
        write_bytes(root / "en.vtt", subtitles("Hello", "World"));
        write_bytes(root / "de.vtt", subtitles("Hallo", "Welt"));
        // The poster is the only thumbnail yt-dlp takes from a page with a <video>.
        write_bytes(root / "page.html",
                    "<html><head><title>Subtitle test</title></head><body>"
                    "<video controls src=\"base.mp4\" poster=\"thumb.jpg\">"
                    "<track kind=\"subtitles\" srclang=\"en\" label=\"English\" src=\"en.vtt\" default>"
                    "<track kind=\"subtitles\" srclang=\"de\" label=\"Deutsch\" src=\"de.vtt\"></video></body></html>");
        server = std::make_unique<MediaServer>(root);
        // Chapters come from JSON-LD clips on a page without <video> (one
        // would win over them), whose video address is a full one.
        write_bytes(root / "chapters.html",
                    "<html><head><title>Chapters page</title><script type=\"application/ld+json\">"
                    "{\"@context\":\"https://schema.org\",\"@type\":\"VideoObject\",\"name\":\"Chapters test\","
                    "\"contentUrl\":\"" + server->url("base.mp4") + "\",\"duration\":\"PT4S\",\"hasPart\":["
                    "{\"@type\":\"Clip\",\"name\":\"Intro\",\"startOffset\":0,\"endOffset\":1.5},"
                    "{\"@type\":\"Clip\",\"name\":\"Middle\",\"startOffset\":1.5,\"endOffset\":3},"
                    "{\"@type\":\"Clip\",\"name\":\"End\",\"startOffset\":3,\"endOffset\":4}]}"
                    "</script></head><body>Chapters</body></html>");
    }
};

Media* media = nullptr;

// ffprobe's description of a file: its streams with their tags, its
// format's duration and tags, and its chapters.
Json probe(const fs::path& file) {
    const Finished run = run_to_end({"ffprobe", "-v", "error", "-show_streams", "-show_format", "-show_chapters",
                                     "-of", "json", file.string()});
    EXPECT_EQ(run.status, 0) << run.output;
    return Json::parse(run.output);
}

double duration_of(const fs::path& file) { return std::stod(probe(file)["format"]["duration"].get<std::string>()); }

// A tag's value whatever the letter case of its name, or "".
std::string tag(const Json& tags, std::string name) {
    for (const auto& item : tags.items()) {
        std::string key = item.key();
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        if (key == name) return item.value().get<std::string>();
    }
    return "";
}

std::multiset<std::string> subtitle_languages_in(const fs::path& file) {
    std::multiset<std::string> languages;
    const Json description = probe(file);
    for (const Json& stream : description["streams"])
        if (stream["codec_type"] == "subtitle") languages.insert(tag(stream.value("tags", Json::object()), "language"));
    return languages;
}

class ExtrasRealTools : public ::testing::Test {
protected:
    static void SetUpTestSuite() { media = new Media(); }
    static void TearDownTestSuite() {
        delete media;
        media = nullptr;
    }

    ExtrasRealTools() { link_debian_tools(tool_folder / "bin"); }
    ~ExtrasRealTools() override { downloader.wait_for_idle(); }

    // Runs one download into `folder` to its end; its report.
    Json download(engine::DownloadKind kind, const std::string& path, Json options, const fs::path& folder,
                  const std::string& final_status = "finished") {
        options["save_path"] = folder.string();
        const std::string tab = engine::kind_name(kind);
        const std::size_t before = front_end.reports(tab).size();
        downloader.start_download(tab, media->server->url(path), options, kind);
        downloader.wait_for_idle();
        EXPECT_EQ(front_end.final_statuses(tab).back(), final_status) << front_end.log();
        if (front_end.reports(tab).size() != before + 1) {
            ADD_FAILURE() << "no report: " << front_end.log();
            return Json::object();
        }
        return front_end.reports(tab).back();
    }

    ScratchFolder tool_folder;
    RecordingFrontEnd front_end;
    engine::Downloader downloader{(tool_folder / "bin").string(), front_end};
};

}  // namespace

// One language chosen of two: only its file is written beside the video.
// Both embedded: inside the MP4 and the MKV, and none left beside them.
TEST_F(ExtrasRealTools, SubtitlesAreWrittenBesideInTheChosenLanguageOrEmbedded) {
    {
        const ScratchFolder folder;
        download(engine::DownloadKind::video, "page.html", {{"subtitle_languages", {"de"}}}, folder.path());
        EXPECT_EQ(names_in(folder.path()),
                  (std::vector<std::string>{"Subtitle test (1).de.vtt", "Subtitle test (1).mp4"}))
            << front_end.log();
    }
    for (const std::string container : {"mp4", "mkv"}) {
        SCOPED_TRACE(container);
        const ScratchFolder folder;
        // Automatic captions come from no local source: "both" takes the author's.
        const Json report = download(engine::DownloadKind::video, "page.html",
                                     {{"subtitle_languages", {"en", "de"}}, {"subtitle_mode", "embed"},
                                      {"subtitle_source", container == "mkv" ? "both" : "author"},
                                      {"video_format", container}},
                                     folder.path());
        const std::string file = "Subtitle test (1)." + container;
        ASSERT_EQ(names_in(folder.path()), std::vector<std::string>{file}) << front_end.log();
        EXPECT_EQ(subtitle_languages_in(folder / file), (std::multiset<std::string>{"deu", "eng"}));
        EXPECT_EQ(report["words"], "Saved " + file);
    }
}

TEST_F(ExtrasRealTools, ChaptersAreEmbeddedOrSplitIntoOneFilePerChapter) {
    {
        const ScratchFolder folder;
        download(engine::DownloadKind::video, "chapters.html", {{"chapters", "embed"}}, folder.path());
        ASSERT_EQ(names_in(folder.path()), std::vector<std::string>{"Chapters test.mp4"}) << front_end.log();
        std::vector<std::string> titles;
        const Json description = probe(folder / "Chapters test.mp4");
        for (const Json& chapter : description["chapters"])
            titles.push_back(tag(chapter.value("tags", Json::object()), "title"));
        EXPECT_EQ(titles, (std::vector<std::string>{"Intro", "Middle", "End"}));
    }
    {
        // Today's file has none.
        const ScratchFolder folder;
        download(engine::DownloadKind::video, "chapters.html", Json::object(), folder.path());
        EXPECT_TRUE(probe(folder / "Chapters test.mp4")["chapters"].empty());
    }
    const ScratchFolder folder;
    download(engine::DownloadKind::video, "chapters.html", {{"chapters", "split"}}, folder.path());
    EXPECT_EQ(names_in(folder.path()),
              (std::vector<std::string>{"Chapters test.mp4", "Chapters test/01 - Intro.mp4",
                                        "Chapters test/02 - Middle.mp4", "Chapters test/03 - End.mp4"}))
        << front_end.log();
    // Cut at the keyframe at or after each chapter's start: 1.5 s, 1.5 s, 1 s.
    const struct {
        const char* file;
        double seconds;
    } parts[] = {{"01 - Intro.mp4", 1.5}, {"02 - Middle.mp4", 1.5}, {"03 - End.mp4", 1.0}};
    for (const auto& part : parts)
        EXPECT_NEAR(duration_of(folder / "Chapters test" / part.file), part.seconds, 0.25) << part.file;
}

// From second 1 to second 3 of a six-second clip; chosen chapters, each its
// own file named after it.
TEST_F(ExtrasRealTools, ATimeRangeSavesThatPartOnly) {
    {
        const ScratchFolder folder;
        const Json report = download(engine::DownloadKind::video, "six_fs.mp4",
                                     {{"time_range", {{"start", 1}, {"end", 3}, {"duration", 6}}}}, folder.path());
        ASSERT_EQ(names_in(folder.path()), std::vector<std::string>{"six_fs.mp4"}) << front_end.log();
        EXPECT_NEAR(duration_of(folder / "six_fs.mp4"), 2.0, 0.2);
        EXPECT_EQ(report["words"], "Saved six_fs.mp4");
    }
    const ScratchFolder folder;
    download(engine::DownloadKind::video, "chapters.html", {{"time_range", {{"chapters", {"Middle", "End"}}}}},
             folder.path());
    EXPECT_EQ(names_in(folder.path()),
              (std::vector<std::string>{"Chapters test - End.mp4", "Chapters test - Middle.mp4"}))
        << front_end.log();
    EXPECT_NEAR(duration_of(folder / "Chapters test - End.mp4"), 1.0, 0.25);
}

// An MP4 with its index at the end, from a server that sends no part of a
// file: ffmpeg cannot read it, and yt-dlp ends well with a file of a few
// hundred bytes that holds nothing. The job fails in words, and the empty
// file goes, so that the same download again is not "Already downloaded".
TEST_F(ExtrasRealTools, ACutThatSavedNothingPlayableFails) {
    const ScratchFolder folder;
    const Json report = download(engine::DownloadKind::video, "no-ranges/six.mp4",
                                 {{"time_range", {{"start", 1}, {"end", 3}}}}, folder.path(), "error");
    EXPECT_EQ(report["outcome"], "failed") << front_end.log();
    EXPECT_EQ(report["words"],
              "Failed: six.mp4: the part asked for could not be cut out: the saved file holds no video or sound, so "
              "it was removed. The site may not send parts of a file; try the whole video.")
        << front_end.log();
    EXPECT_EQ(report["files"], Json::array());
    EXPECT_TRUE(names_in(folder.path()).empty()) << front_end.log();
    // The whole video from there is saved as ever.
    download(engine::DownloadKind::video, "no-ranges/six.mp4", Json::object(), folder.path());
    EXPECT_NEAR(duration_of(folder / "six.mp4"), 6.0, 0.2);
}

// The title and the poster go into an MP4, an MKV and an MP3.
TEST_F(ExtrasRealTools, MetadataAndThePosterAreEmbedded) {
    const struct {
        engine::DownloadKind kind;
        Json options;
        const char* file;
    } cases[] = {
        {engine::DownloadKind::video, Json::object(), "Subtitle test (1).mp4"},
        {engine::DownloadKind::video, {{"video_format", "mkv"}}, "Subtitle test (1).mkv"},
        {engine::DownloadKind::audio, Json::object(), "Subtitle test (1).mp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const ScratchFolder folder;
        Json options = c.options;
        options["embed_metadata"] = true;
        options["embed_thumbnail"] = true;
        download(c.kind, "page.html", options, folder.path());
        ASSERT_EQ(names_in(folder.path()), std::vector<std::string>{c.file}) << front_end.log();
        const Json description = probe(folder / c.file);
        EXPECT_EQ(tag(description["format"].value("tags", Json::object()), "title"), "Subtitle test (1)");
        const Json& streams = description["streams"];
        EXPECT_TRUE(std::any_of(streams.begin(), streams.end(),
                                [](const Json& stream) { return stream["codec_name"] == "mjpeg"; }))
            << description.dump();

        // Today's file has neither, nor the page's subtitles, inside or
        // beside it.
        const ScratchFolder plain;
        download(c.kind, "page.html", c.options, plain.path());
        ASSERT_EQ(names_in(plain.path()), std::vector<std::string>{c.file}) << front_end.log();
        EXPECT_TRUE(subtitle_languages_in(plain / c.file).empty());
        const Json bare = probe(plain / c.file);
        EXPECT_EQ(tag(bare["format"].value("tags", Json::object()), "title"), "");
        EXPECT_FALSE(std::any_of(bare["streams"].begin(), bare["streams"].end(),
                                 [](const Json& stream) { return stream["codec_name"] == "mjpeg"; }));
    }
}

// A WAV file holds no picture, and SponsorBlock knows only YouTube: both are
// left out of the tool's list, and the report says so after its words.
TEST_F(ExtrasRealTools, WhatWasLeftOutIsSaidAfterTheReportsWords) {
    const ScratchFolder folder;
    const Json report = download(engine::DownloadKind::audio, "page.html",
                                 {{"audio_format", "wav"}, {"embed_thumbnail", true}, {"sponsorblock_remove", {"sponsor"}}},
                                 folder.path());
    ASSERT_EQ(names_in(folder.path()), std::vector<std::string>{"Subtitle test (1).wav"}) << front_end.log();
    const Json notes = {"SponsorBlock was not used: it knows only YouTube videos, and this address is not YouTube's.",
                        "The thumbnail was not embedded: a WAV file cannot hold one."};
    EXPECT_EQ(report["notes"], notes);
    EXPECT_EQ(report["words"], "Saved Subtitle test (1).wav. " + notes[0].get<std::string>() + " " +
                                   notes[1].get<std::string>());
    EXPECT_EQ(front_end.log().find("sponsorblock"), std::string::npos);
}
