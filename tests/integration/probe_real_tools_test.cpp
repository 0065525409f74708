// Probes with Debian's real yt-dlp against a local HTTP server: an HLS
// source offered in two heights, a page with no media on it, and what each
// shape of source offers to choose from (DASH formats and audio languages,
// a page's <track> subtitles, JSON-LD chapters).
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <utility>

#include "engine/jobs/prober.hpp"
#include "helper_programs.hpp"
#include "media_server.hpp"
#include "scratch_folder.hpp"

using namespace tessary;
using namespace tessary::test;
namespace fs = std::filesystem;

namespace {

// Writes an HLS source of a two-second clip offered at 360 and 180 pixels
// high, sharing one audio stream, as hls/master.m3u8 under `root`.
void make_two_height_hls(const fs::path& root) {
    fs::create_directories(root / "hls");
    run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                 "testsrc=duration=2:size=640x360:rate=25", "-f", "lavfi", "-i", "sine=duration=2",
                 "-filter_complex", "[0:v]split=2[big][b];[b]scale=320:180[small]", "-map", "[big]", "-map",
                 "[small]", "-map", "1:a", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "hls",
                 "-hls_time", "2", "-hls_playlist_type", "vod", "-master_pl_name", "master.m3u8",
                 "-var_stream_map", "v:0,agroup:aud v:1,agroup:aud a:0,agroup:aud",
                 (root / "hls" / "stream_%v.m3u8").string()});
}


// One ffmpeg run: a DASH source of H.264 at 120 and 240 pixels high, VP9
// and AV1 at 120, and audio in English and German, as dash/manifest.mpd.
void make_choices_dash(const fs::path& root) {
    fs::create_directories(root / "dash");
    run_program({"ffmpeg", "-nostdin", "-loglevel", "error",
                 "-f", "lavfi", "-i", "testsrc=size=160x120:rate=15:duration=4",
                 "-f", "lavfi", "-i", "testsrc=size=320x240:rate=15:duration=4",
                 "-f", "lavfi", "-i", "sine=frequency=440:duration=4",
                 "-f", "lavfi", "-i", "sine=frequency=880:duration=4",
                 "-map", "0:v", "-map", "1:v", "-map", "0:v", "-map", "0:v", "-map", "2:a", "-map", "3:a",
                 "-c:v:0", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "15",
                 "-c:v:1", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "15",
                 "-c:v:2", "libvpx-vp9", "-deadline", "realtime", "-b:v:2", "100k", "-g", "15",
                 "-c:v:3", "libaom-av1", "-usage", "realtime", "-b:v:3", "100k", "-g", "15", "-cpu-used", "8",
                 "-c:a", "aac", "-b:a", "64k", "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=deu",
                 "-adaptation_sets", "id=0,streams=0,1 id=1,streams=2 id=2,streams=3 id=3,streams=4 id=4,streams=5",
                 "-seg_duration", "2", "-use_template", "1", "-use_timeline", "0", "-f", "dash",
                 (root / "dash" / "manifest.mpd").string()});
}

// A four-second clip with sound, as base.mp4.
void make_clip(const fs::path& root) {
    run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                 "testsrc=size=160x120:rate=15:duration=4", "-f", "lavfi", "-i", "sine=duration=4", "-c:v",
                 "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "-movflags",
                 "+faststart", (root / "base.mp4").string()});
}

}  // namespace

TEST(ProbeRealTools, HlsSourceOffersItsTwoHeightsAndAPageWithoutMediaNone) {
    ScratchFolder media;
    make_two_height_hls(media.path());
    write_bytes(media / "page.html", "<html><head><title>Nothing</title></head><body>No media here.</body></html>");
    MediaServer server(media.path());
    ScratchFolder tools;
    link_debian_tools(tools / "bin");
    engine::Prober prober((tools / "bin" / "yt-dlp").string());

    // yt-dlp rewrites the cookie file it is given; the user's stays as it was.
    const std::string cookies = "# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tabc\n";
    write_bytes(media / "cookies.txt", cookies);
    const Json answer =
        prober.probe_url("video", server.url("hls/master.m3u8"), {{"cookie_file", (media / "cookies.txt").string()}});
    EXPECT_EQ(read_bytes(media / "cookies.txt"), cookies);
    EXPECT_EQ(answer["title"], "master");
    EXPECT_EQ(answer["is_playlist"], false);
    EXPECT_EQ(answer["heights"], Json({360, 180}));

    // What is not there is told apart, in the words a download would use.
    const struct {
        std::string address;
        const char* words;
    } nothing[] = {
        {server.url("page.html"),
         "This address holds nothing the download tool can read. Check the address, or use the Images tab for "
         "pictures."},
        {server.url("missing.mp4"),
         "The address was not found on the site (HTTP 404): check that it is whole, or open it in a browser."},
        // Port 1 of the loopback address: nothing listens there.
        {"http://127.0.0.1:1/clip.mp4",
         "The site could not be reached. Check your connection and the address, and try again later."},
    };
    for (const auto& c : nothing) {
        SCOPED_TRACE(c.address);
        try {
            prober.probe_url("video", c.address, Json::object());
            ADD_FAILURE() << "nothing was there, yet it was described";
        } catch (const engine::ProbeError& e) {
            EXPECT_STREQ(e.what(), c.words);
        }
    }
}

// Before the tools are fetched, the look says how to get yt-dlp rather than
// what the system said about a missing program.
TEST(ProbeRealTools, WithoutYtDlpTheLookPointsToGetTools) {
    ScratchFolder tools;
    engine::Prober prober((tools / "bin" / "yt-dlp").string());
    try {
        prober.probe_url("video", "http://127.0.0.1:1/clip.mp4", Json::object());
        ADD_FAILURE() << "a missing yt-dlp described an address";
    } catch (const engine::ProbeError& e) {
        EXPECT_STREQ(e.what(), "yt-dlp is not installed yet, so the address cannot be looked at. Get tools, under "
                               "the header, installs it.");
    }
}

TEST(ProbeRealTools, EachShapeOfSourceSaysWhatItOffers) {
    ScratchFolder media;
    make_choices_dash(media.path());
    make_clip(media.path());
    write_bytes(media / "en.vtt", "WEBVTT\n\n00:00.000 --> 00:01.000\nHello\n");
    write_bytes(media / "de.vtt", "WEBVTT\n\n00:00.000 --> 00:01.000\nHallo\n");
    write_bytes(media / "subs.html",
                "<html><head><title>Subtitle test</title></head><body><video controls src=\"base.mp4\">"
                "<track kind=\"subtitles\" srclang=\"en\" label=\"English\" src=\"en.vtt\" default>"
                "<track kind=\"subtitles\" srclang=\"de\" label=\"Deutsch\" src=\"de.vtt\"></video></body></html>");
    MediaServer server(media.path());
    // JSON-LD clips on a page without <video> (which would win over them).
    write_bytes(media / "chapters.html",
                "<html><head><title>Chapters</title><script type=\"application/ld+json\">"
                "{\"@context\":\"https://schema.org\",\"@type\":\"VideoObject\",\"name\":\"Chapters test\","
                "\"contentUrl\":\"" + server.url("base.mp4") + "\",\"duration\":\"PT4S\",\"hasPart\":["
                "{\"@type\":\"Clip\",\"name\":\"Intro\",\"startOffset\":0,\"endOffset\":1.5},"
                "{\"@type\":\"Clip\",\"name\":\"End\",\"startOffset\":1.5,\"endOffset\":4}]}"
                "</script></head><body>No video element.</body></html>");
    ScratchFolder tools;
    link_debian_tools(tools / "bin");
    engine::Prober prober((tools / "bin" / "yt-dlp").string());

    const Json dash = prober.probe_url("video", server.url("dash/manifest.mpd"), Json::object());
    EXPECT_EQ(dash["heights"], Json({240, 120}));
    std::set<std::pair<long long, std::string>> kinds;
    for (const Json& format : dash["formats"]) {
        kinds.emplace(format["height"].get<long long>(), format["codec"].get<std::string>());
        EXPECT_EQ(format["hdr"], false);
    }
    EXPECT_EQ(kinds, (std::set<std::pair<long long, std::string>>{{120, "avc"}, {120, "vp9"}, {120, "av1"}, {240, "avc"}}));
    EXPECT_EQ(dash["audio_languages"], Json::parse(R"([
        {"code": "deu", "name": null, "original": false, "codecs": ["aac"], "bitrates": [64]},
        {"code": "eng", "name": null, "original": false, "codecs": ["aac"], "bitrates": [64]}])"));

    const Json page = prober.probe_url("video", server.url("subs.html"), Json::object());
    EXPECT_EQ(page["subtitles"], Json::parse(R"({"author": [{"code": "en", "name": null}, {"code": "de", "name": null}],
                                                 "automatic": []})"));
    EXPECT_EQ(page["chapters"], Json::array());

    const Json chapters = prober.probe_url("video", server.url("chapters.html"), Json::object());
    EXPECT_EQ(chapters["chapters"], Json::parse(R"([{"title": "Intro", "start": 0, "end": 1.5},
                                                     {"title": "End", "start": 1.5, "end": 4}])"));
    EXPECT_EQ(chapters["duration"], 4.0);
    for (const char* cut : {"formats_cut", "audio_languages_cut", "subtitles_cut", "chapters_cut"})
        EXPECT_EQ(chapters[cut], false) << cut;
}
