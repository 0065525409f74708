// Probes with Debian's real yt-dlp against a local HTTP server: an HLS
// source offered in two heights, and a page with no media on it.
#include <gtest/gtest.h>

#include <filesystem>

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
