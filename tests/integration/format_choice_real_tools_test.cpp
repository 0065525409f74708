// The format choices against Debian's real yt-dlp and ffmpeg: sources made
// by ffmpeg at test time and served on 127.0.0.1, each choice saving what it
// says (read back with ffprobe), and the track the source marks as the
// original kept whatever else is chosen.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/jobs/arguments.hpp"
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

const std::vector<std::string> FFMPEG = {"ffmpeg", "-nostdin", "-loglevel", "error"};

std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The sources, made once:
// dash/manifest.mpd: H.264 at 120 and 240 lines, VP9 and AV1 at 120, and two
//   audio tracks, "en" (mono) and "de" (stereo), told apart by their channels;
// hdr/mixed.mpd: H.264 (SDR) and VP9 profile 2 with PQ (HDR10) at 120;
// hdr/only.mpd: the HDR10 VP9 alone.
struct Media {
    ScratchFolder folder;
    std::unique_ptr<MediaServer> server;

    Media() {
        const fs::path root = folder.path();
        fs::create_directories(root / "dash");
        fs::create_directories(root / "hdr");
        const std::vector<std::string> picture = {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=15:duration=4"};
        run_program(joined(
            joined(FFMPEG, picture),
            {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=15:duration=4", "-f", "lavfi", "-i",
             "sine=frequency=440:duration=4", "-f", "lavfi", "-i", "sine=frequency=880:duration=4", "-map", "0:v",
             "-map", "1:v", "-map", "0:v", "-map", "0:v", "-map", "2:a", "-map", "3:a", "-c:v:0", "libx264", "-preset",
             "ultrafast", "-pix_fmt", "yuv420p", "-g", "15", "-c:v:1", "libx264", "-c:v:2", "libvpx-vp9", "-deadline",
             "realtime", "-b:v:2", "100k", "-c:v:3", "libaom-av1", "-usage", "realtime", "-b:v:3", "100k",
             "-cpu-used", "8", "-c:a", "aac", "-b:a", "64k", "-ac:a:0", "1", "-ac:a:1", "2", "-metadata:s:a:0",
             "language=en", "-metadata:s:a:1", "language=de", "-adaptation_sets",
             "id=0,streams=0,1 id=1,streams=2 id=2,streams=3 id=3,streams=4 id=4,streams=5", "-seg_duration", "2",
             "-use_template", "1", "-use_timeline", "0", "-f", "dash", (root / "dash" / "manifest.mpd").string()}));
        run_program(joined(
            joined(FFMPEG, picture),
            {"-f", "lavfi", "-i", "sine=frequency=440:duration=4", "-map", "0:v", "-map", "0:v", "-map", "1:a",
             "-c:v:0", "libx264", "-preset", "ultrafast", "-pix_fmt:v:0", "yuv420p", "-g", "15", "-c:v:1",
             "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v:1", "100k", "-pix_fmt:v:1", "yuv420p10le",
             "-profile:v:1", "2", "-color_primaries:v:1", "bt2020", "-color_trc:v:1", "smpte2084", "-colorspace:v:1",
             "bt2020nc", "-c:a", "aac", "-b:a", "64k", "-adaptation_sets", "id=0,streams=0 id=1,streams=1 id=2,streams=2",
             "-seg_duration", "2", "-f", "dash", (root / "hdr" / "mixed.mpd").string()}));
        run_program(joined(joined(FFMPEG, picture),
                           {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "100k", "-g", "15",
                            "-pix_fmt", "yuv420p10le", "-profile:v", "2", "-color_primaries", "bt2020", "-color_trc",
                            "smpte2084", "-colorspace", "bt2020nc", "-f", "dash", (root / "hdr" / "only.mpd").string()}));
        server = std::make_unique<MediaServer>(root);
    }
};

Media* media = nullptr;

// ffprobe's streams of a file: its video's and its audio's fields (an
// empty record when it has none).
struct Streams {
    Json video = Json::object();
    Json audio = Json::object();
};

Streams probe(const fs::path& file) {
    const Finished probed = run_to_end({"ffprobe", "-v", "error", "-show_streams", "-of", "json", file.string()});
    EXPECT_EQ(probed.status, 0) << probed.output;
    Streams streams;
    const Json record = Json::parse(probed.output, nullptr, false);
    if (!record.is_object()) return streams;
    for (const Json& stream : record.value("streams", Json::array())) {
        if (stream.value("codec_type", "") == "video") streams.video = stream;
        if (stream.value("codec_type", "") == "audio") streams.audio = stream;
    }
    return streams;
}

class FormatChoiceRealTools : public ::testing::Test {
protected:
    static void SetUpTestSuite() { media = new Media(); }
    static void TearDownTestSuite() {
        delete media;
        media = nullptr;
    }

    FormatChoiceRealTools() { link_debian_tools(tool_folder / "bin"); }
    ~FormatChoiceRealTools() override { downloader.wait_for_idle(); }

    // Starts a video download of `path` with `choices` into a folder of its
    // own, under the tab `tab`.
    void start(const std::string& tab, const std::string& path, Json choices,
               engine::DownloadKind kind = engine::DownloadKind::video) {
        const fs::path folder = save / tab;
        fs::create_directories(folder);
        choices["save_path"] = folder.string();
        downloader.start_download(tab, media->server->url(path), choices, kind);
    }

    // The report of the tab's finished job, with its one saved file.
    Json saved_report(const std::string& tab) {
        EXPECT_EQ(front_end.wait_for_final_status(tab, 120s), "finished") << front_end.log();
        const std::optional<Json> report = front_end.wait_for_report(tab);
        if (!report) {
            ADD_FAILURE() << "no report for " << tab;
            return Json::object();
        }
        EXPECT_EQ((*report)["files"].size(), 1u) << tab << ": " << report->dump();
        return *report;
    }

    Streams saved_streams(const Json& report) {
        if (report.value("files", Json::array()).empty()) return {};
        return probe(report["files"][0].get<std::string>());
    }

    ScratchFolder tool_folder;
    ScratchFolder save;
    RecordingFrontEnd front_end;
    engine::Downloader downloader{(tool_folder / "bin").string(), front_end};
};

}  // namespace

// Each choice on a source that has it saves what it names; where the source
// lacks it, the best of the rest is saved and the report says so.
TEST_F(FormatChoiceRealTools, EachCodecHdrAndLanguageChoiceSavesWhatItSays) {
    struct Case {
        const char* tab;
        const char* path;
        Json choices;
        const char* video_codec;
        int height;
        int audio_channels;  // 1: "en", 2: "de" (dash/manifest.mpd)
        const char* fallback;  // the note at the end of the report's words, or ""
        engine::DownloadKind kind = engine::DownloadKind::video;
    };
    const std::vector<Case> cases = {
        // Nothing chosen: today's file, the tallest video with the audio
        // yt-dlp ranks first (of two unmarked tracks, the later one).
        {"defaults", "dash/manifest.mpd", Json::object(), "h264", 240, 2, ""},
        {"avc", "dash/manifest.mpd", {{"video_codec", "avc"}, {"resolution", 120}}, "h264", 120, 2, ""},
        {"vp9", "dash/manifest.mpd", {{"video_codec", "vp9"}}, "vp9", 120, 2, ""},
        {"av1", "dash/manifest.mpd", {{"video_codec", "av1"}}, "av1", 120, 2, ""},
        {"compatible", "dash/manifest.mpd", {{"video_codec", "compatible"}, {"video_format", "mkv"}}, "h264", 240, 2,
         ""},
        {"english", "dash/manifest.mpd", {{"audio_language", "en"}}, "h264", 240, 1, ""},
        {"german", "dash/manifest.mpd", {{"audio_language", "de"}, {"video_codec", "vp9"}}, "vp9", 120, 2, ""},
        {"french", "dash/manifest.mpd", {{"audio_language", "fr"}}, "h264", 240, 2,
         "There is no French audio; the original (German) was saved."},
        {"hdr-allowed", "hdr/mixed.mpd", Json::object(), "vp9", 120, 1, ""},
        {"hdr-avoided", "hdr/mixed.mpd", {{"hdr", "avoid"}}, "h264", 120, 1, ""},
        {"hdr-only", "hdr/only.mpd", {{"hdr", "avoid"}, {"video_codec", "av1"}}, "vp9", 120, 0,
         "There is no AV1 video; VP9 was saved. There is no SDR video; HDR video (HDR10) was saved."},
        {"audio-english", "dash/manifest.mpd", {{"audio_language", "en"}}, "", 0, 1, "", engine::DownloadKind::audio},
        {"audio-french", "dash/manifest.mpd", {{"audio_language", "fr"}}, "", 0, 2,
         "There is no French audio; the original (German) was saved.", engine::DownloadKind::audio},
    };
    for (const Case& c : cases) start(c.tab, c.path, c.choices, c.kind);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tab);
        const Json report = saved_report(c.tab);
        const Streams streams = saved_streams(report);
        EXPECT_EQ(streams.video.value("codec_name", ""), c.video_codec);
        EXPECT_EQ(streams.video.value("height", 0), c.height);
        EXPECT_EQ(streams.audio.value("channels", 0), c.audio_channels);
        // A video is MP4 for all: the default container, and "compatible" in
        // place of the MKV asked for. A sound is the default MP3.
        const std::string file = report.value("files", Json::array()).empty() ? "" : report["files"][0].get<std::string>();
        EXPECT_EQ(fs::path(file).extension(), c.kind == engine::DownloadKind::audio ? ".mp3" : ".mp4");
        const std::string words = report.value("words", "");
        if (*c.fallback) {
            EXPECT_TRUE(words.ends_with(std::string(". ") + c.fallback)) << words;
        } else {
            EXPECT_EQ(report["format_fallbacks"], Json::array()) << words;
        }
        if (std::string(c.tab).starts_with("hdr") && std::string(c.tab) != "hdr-avoided") {
            // VP9 profile 2 in 10 bits with PQ: the HDR10 format.
            EXPECT_EQ(streams.video.value("profile", ""), "Profile 2");
            EXPECT_EQ(streams.video.value("color_transfer", ""), "smpte2084");
        }
    }
}

// No stream format a server sends marks a track as the original: only a
// site's extractor sets "language_preference". So yt-dlp's own description
// of the source, with one track marked, is fed back to it with the program's
// format arguments for each choice. The marked track is the one yt-dlp
// ranks lower by every other measure (fewer channels, a lower id, and Opus
// where a choice asks for AAC), so nothing but the mark can make it win.
TEST_F(FormatChoiceRealTools, TheTrackMarkedAsTheOriginalIsNeverPassedOverForADub) {
    const fs::path description = save / "description.json";
    run_program({"sh", "-c", "yt-dlp -J \"$0\" > \"$1\"", media->server->url("dash/manifest.mpd"), description.string()});
    const Json source = Json::parse(read_bytes(description));

    const std::vector<Json> choices = {
        Json::object(),
        {{"video_codec", "compatible"}},
        {{"video_codec", "avc"}, {"resolution", 120}},
        {{"video_codec", "vp9"}},
        {{"video_codec", "av1"}},
        {{"hdr", "avoid"}, {"frame_rate", 30}},
        {{"audio_language", "fr"}},  // not there: the original
    };
    for (const char* original : {"en", "de"}) {
        Json marked = source;
        std::string original_id;
        std::string fast_id;  // the one video over 30 frames a second
        for (Json& format : marked["formats"]) {
            if (format.value("vcodec", "none") != "none") {
                // ffmpeg's DASH states no frame rate; a site's does.
                format["fps"] = format.value("height", 0) == 240 ? 60 : 30;
                if (format["fps"] == 60) fast_id = format["format_id"];
            }
            if (!format.contains("language") || !format["language"].is_string()) continue;
            const bool is_original = format["language"] == original;
            format["language_preference"] = is_original ? 10 : -1;
            if (is_original) {
                format["acodec"] = "opus";
                original_id = format["format_id"];
            }
        }
        ASSERT_FALSE(original_id.empty());
        ASSERT_FALSE(fast_id.empty());
        write_bytes(description, marked.dump());
        for (const Json& choice : choices) {
            for (engine::DownloadKind kind : {engine::DownloadKind::video, engine::DownloadKind::audio}) {
                Json options = choice;
                options["save_path"] = save.path().string();
                const engine::Arguments list =
                    engine::download_arguments(engine::read_request(kind, "http://127.0.0.1/", options));
                std::vector<std::string> argv = {"yt-dlp", "--load-info-json", description.string(), "--print",
                                                 "%(format_id)s"};
                for (std::size_t i = 0; i + 1 < list.size(); ++i) {
                    if (list[i] == "--format" || list[i] == "-f" || list[i] == "-S")
                        argv.insert(argv.end(), {list[i], list[i + 1]});
                }
                const Finished chosen = run_to_end(argv);
                ASSERT_EQ(chosen.status, 0) << chosen.output;
                std::string ids = chosen.output.substr(0, chosen.output.find('\n'));
                const std::string audio_id = ids.substr(ids.rfind('+') == std::string::npos ? 0 : ids.rfind('+') + 1);
                if (choice.contains("frame_rate")) {
                    EXPECT_NE(ids.substr(0, ids.find('+')), fast_id) << chosen.output;
                }
                EXPECT_EQ(audio_id, original_id) << "original " << original << ", choice " << choice.dump()
                                                 << (kind == engine::DownloadKind::audio ? " (audio)" : "") << ": "
                                                 << chosen.output;
            }
        }
    }
}
