// Probes against the fake tool: the exact arguments, reading the
// description, and every way a probe is ended early (a newer probe of the
// tab, the time limit, too much output, the window closing).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "engine/jobs/prober.hpp"
#include "fake_tools.hpp"
#include "scratch_folder.hpp"

using namespace tessary;
using namespace tessary::test;
using namespace std::chrono_literals;

namespace {

// Each test works on a fresh fixture, so the list of recorded calls starts empty and totals such
// as one call are exact. The address given to a probe is often the path of a script written by
// tools.script: the fake yt-dlp gets it as its last argument and acts out its lines, so the
// address decides what the tool prints, how long it stays and how it ends. The tests then compare
// the prober's answer or error with the arguments and process id the tool recorded.
class Probes : public ::testing::Test {
protected:
    // Waits until the fake tool has recorded `count` calls; returns the last one's pid.
    long long wait_for_calls(std::size_t count) {
        // Ten seconds leave room for a slow machine, yet a tool that never starts becomes an
        // exception instead of a hung test.
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (tools.calls().size() < count) {
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the tool never started");
            std::this_thread::sleep_for(10ms);
        }
        // `count` must be at least 1: with 0 the loop is skipped, the index wraps to the largest
        // size_t and at() throws.
        return tools.calls().at(count - 1)["pid"].get<long long>();
    }

    // The error a probe ended with, or "" when it answered.
    static std::string error_of(const std::function<Json()>& probe) {
        // The answer itself is dropped, so a test that also needs it has to call probe_url
        // directly. Only exceptions derived from std::exception are turned into text.
        try {
            probe();
            return "";
        } catch (const std::exception& e) {
            return e.what();
        }
    }

    FakeToolFolder tools;
    // The time limit is longer than the 5 second waits in the tests, so a probe that ends within
    // such a wait was not ended by the limit. The cap of 64 * 1024 is the 65536 bytes quoted in
    // the error for too much output.
    engine::ProbeLimits limits{.timeout = 20s, .max_output_bytes = 64 * 1024};
};

// The script receives a backslash and an n as two characters, then a real newline that ends the
// script's line. out_line("{}") is thus one line, `out {}\n`. The JSON must itself be on one line,
// as dump() without an indent gives it.
std::string out_line(const std::string& json) { return "out " + json + "\\n\n"; }

// An answer with the members of a source that offers nothing to choose
// from, but for those in `changes`.
Json with_no_choices(Json answer, const Json& changes = Json::object()) {
    answer.update(Json::parse(R"({"formats": [], "formats_cut": false, "audio_languages": [],
        "audio_languages_cut": false, "subtitles": {"author": [], "automatic": []}, "subtitles_cut": false,
        "chapters": [], "chapters_cut": false})"));
    answer.update(changes);
    return answer;
}

}  // namespace

// The same address is given to two tabs: "video" loses `&list=PL1` and asks for the one video,
// while "video_playlist" keeps it. An empty cookie_file must add no --cookies argument, and an
// address without a list passes unchanged.
TEST_F(Probes, ToolGetsExactlyTheProbeArgumentsAndTheCleanedAddress) {
    engine::Prober prober(tools.bin().string() + "/yt-dlp", limits);
    const std::string described = tools.script("described", out_line(R"({"title":"T"})"));
    struct {
        const char* tab;
        std::string url;
        Json options;
        std::vector<std::string> expected;
    } cases[] = {
        {"video", "https://www.youtube.com/watch?v=abc&list=PL1", Json::object(),
         {"--dump-single-json", "--flat-playlist", "--no-warnings", "https://www.youtube.com/watch?v=abc"}},
        {"video_playlist", "https://www.youtube.com/watch?v=abc&list=PL1", Json{{"cookie_file", ""}},
         {"--dump-single-json", "--flat-playlist", "--no-warnings", "https://www.youtube.com/watch?v=abc&list=PL1"}},
        {"audio", described, Json::object(), {"--dump-single-json", "--flat-playlist", "--no-warnings", described}},
    };
    for (const auto& c : cases) {
        // Whether the probe succeeds does not matter here, because the YouTube addresses are no
        // scripts the fake tool could follow. error_of swallows the failure, and the recorded
        // arguments are compared either way.
        error_of([&] { return prober.probe_url(c.tab, c.url, c.options); });
        EXPECT_EQ(tools.calls().back()["args"], Json(c.expected)) << c.tab;
    }
    EXPECT_EQ(prober.probe_url("audio", described, Json::object())["title"], "T");
}

// yt-dlp writes its cookie jar back over the cookie file when it ends, and
// probes are killed at any moment: a probe gets a copy, removed afterwards.
TEST_F(Probes, ToolGetsAPrivateCopyOfTheCookieFile) {
    ScratchFolder temporary;
    const engine::CookiePlaces places = engine::cookie_places(temporary.path());
    engine::Prober prober(tools.bin().string() + "/yt-dlp", limits, places);
    // The tool prints the file it was given as its cookie file: the copy
    // holds the user's cookies.
    const std::string cookies = tools.script("cookies.txt", R"({"title": "from the cookie file"})" "\n");
    // The fifth argument is the cookie copy: three fixed options come first, then --cookies, then
    // the path, then the address. A change in the argument order would break this script as well
    // as the checks on args[3] and args[4] below.
    const std::string described = tools.script("described", "cat-arg 5\n");

    EXPECT_EQ(prober.probe_url("video", described, Json{{"cookie_file", cookies}})["title"], "from the cookie file");
    const Json args = tools.calls().back()["args"];
    EXPECT_EQ(args.size(), 6u) << args;
    EXPECT_EQ(args[3], "--cookies");
    EXPECT_EQ(std::filesystem::path(args[4].get<std::string>()).parent_path(), places.copies_folder);
    // is_empty throws for a missing folder, so the folder itself has to outlive the copy.
    EXPECT_TRUE(std::filesystem::is_empty(places.copies_folder)) << "the copy is removed";

    // What cannot be read as a cookie file starts no tool.
    for (const std::string& unreadable : {std::string("/dev/zero"), tools.root().string(), cookies + ".missing"}) {
        // The three cases are a device that never reaches an end, a folder, and a path where
        // nothing exists. The error names the path the user gave, not that of a copy.
        EXPECT_THAT(error_of([&] { return prober.probe_url("video", described, Json{{"cookie_file", unreadable}}); }),
                    testing::StartsWith("No media found at this address: The cookie file " + unreadable +
                                        " cannot be read: "));
    }
    // The one call is the successful probe above.
    EXPECT_EQ(tools.calls().size(), 1u);
}

TEST_F(Probes, RefusesWhatNoToolMayBeGiven) {
    engine::Prober prober(tools.bin().string() + "/yt-dlp", limits);
    // An address that starts with a dash would be read by the tool as an option, so it is refused
    // before any process starts.
    EXPECT_THROW(prober.probe_url("video", "--exec=touch x", Json::object()), std::invalid_argument);
    // These addresses are well formed; it is the tab that is refused, as "image" and "profile" are
    // not probed with this tool.
    EXPECT_THROW(prober.probe_url("image", "https://example.org/a.jpg", Json::object()), std::invalid_argument);
    EXPECT_THROW(prober.probe_url("profile", "https://x.com/alice", Json::object()), std::invalid_argument);
    EXPECT_TRUE(tools.calls().empty());
}

TEST_F(Probes, DescriptionBecomesTheAnswerAmidOtherOutput) {
    engine::Prober prober(tools.bin().string() + "/yt-dlp", limits);
    const Json description = {
        {"_type", "video"},
        {"title", "Big Buck Test"},
        {"thumbnails", {{{"url", "https://img.example/small.jpg"}}, {{"url", "https://img.example/big.jpg"}}}},
        {"duration", 12.5},
        {"channel", "Tester"},
        {"formats",
         {{{"height", 240}, {"vcodec", "avc1"}},
          {{"height", 720}},  // a plain link: no vcodec, may hold video
          {{"height", 240}, {"vcodec", "vp9"}},
          {{"vcodec", "none"}, {"height", 1080}},  // audio only, whatever it says
          {{"height", "480"}},
          {{"height", -1}}}}};
    const std::string script = tools.script("video", "out some line on standard error\\n\n" + out_line(description.dump()));
    EXPECT_EQ(prober.probe_url("video", script, Json::object()),
              with_no_choices(Json{{"title", "Big Buck Test"},
                                   {"thumbnail", "https://img.example/big.jpg"},
                                   {"duration", 12.5},
                                   {"uploader", "Tester"},
                                   {"is_playlist", false},
                                   {"entries", nullptr},
                                   {"heights", {720, 240}},
                                   {"items", Json::array()},
                                   {"items_cut", false}},
                              Json{{"formats", Json::parse(R"([
                      {"height": 720, "frame_rate": null, "codec": null, "hdr": false, "size": null},
                      {"height": 240, "frame_rate": null, "codec": "vp9", "hdr": false, "size": null},
                      {"height": 240, "frame_rate": null, "codec": "avc", "hdr": false, "size": null}])")}}));

    const Json playlist = {{"_type", "playlist"}, {"title", "Reel"}, {"entries", {{{"url", "a"}}, {{"url", "b"}}}},
                           {"thumbnail", "javascript:alert(1)"}};
    const Json answer = prober.probe_url("video_playlist", tools.script("list", out_line(playlist.dump())), Json::object());
    EXPECT_EQ(answer["is_playlist"], true);
    EXPECT_EQ(answer["entries"], 2);
    EXPECT_EQ(answer["thumbnail"], nullptr);
    EXPECT_EQ(answer["duration"], nullptr);
    EXPECT_EQ(answer["heights"], Json::array());
    EXPECT_EQ(answer["items"], Json::parse(R"([{"index": 1, "title": null, "duration": null},
                                                {"index": 2, "title": null, "duration": null}])"));

    // Every member of the wrong type: left out, never a failure.
    const Json odd = {{"_type", 5}, {"title", 7}, {"formats", "many"}, {"duration", "long"},
                      {"thumbnails", {1, {{"url", 5}}}}, {"uploader", Json::array()}, {"height", 1e300}};
    EXPECT_EQ(prober.probe_url("video", tools.script("odd", out_line(odd.dump())), Json::object()),
              with_no_choices(Json{{"title", nullptr}, {"thumbnail", nullptr}, {"duration", nullptr},
                                   {"uploader", nullptr}, {"is_playlist", false}, {"entries", nullptr},
                                   {"heights", Json::array()}, {"items", Json::array()}, {"items_cut", false}}));
}

TEST_F(Probes, FailuresAreNoMediaInTheToolsOwnWords) {
    engine::Prober prober(tools.bin().string() + "/yt-dlp", limits);
    struct {
        const char* script;
        const char* expected;
    } cases[] = {
        {"out ERROR: [generic] Unsupported URL: http://127.0.0.1/\\n\nexit 1\n",
         "This address holds nothing the download tool can read. Check the address, or use the Images tab"},
        {"out ERROR: [generic] None: Unable to download webpage: HTTP Error 404: File not found\\n\nexit 1\n",
         "The address was not found on the site (HTTP 404): check that it is whole, or open it in a browser."},
        {"out ERROR: unable to open for writing: [Errno 2] No such file\\n\nexit 1\n",
         "No media found at this address: unable to open for writing: [Errno 2] No such file"},
        {"exit 1\n", "No media found at this address."},
        {"out {\"title\": \\n\n", "No media found at this address: yt-dlp's description could not be read"},
        {"out [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\\n\n", "No media found at this address."},
    };
    for (const auto& c : cases) {
        std::string error = error_of([&] { return prober.probe_url("video", tools.script("fails", c.script), {}); });
        EXPECT_TRUE(error.starts_with(c.expected)) << error;
    }
    const std::string deep = std::string(40, '[');
    std::string error = error_of([&] {
        return prober.probe_url("video", tools.script("deep", "out {\"a\":" + deep + "\\n\n"), {});
    });
    EXPECT_NE(error.find("nests deeper"), std::string::npos) << error;
}

TEST_F(Probes, NewerProbeOfATabKillsTheOlder) {
    engine::Prober prober(tools.bin().string() + "/yt-dlp", limits);
    // The future is declared after the prober and therefore destroyed first, and its destructor
    // waits for the thread. Even when an ASSERT leaves the test early, the thread never uses a
    // destroyed prober.
    auto older = std::async(std::launch::async, [&] {
        return error_of([&] { return prober.probe_url("video", tools.script("slow", "sleep 20000\n"), {}); });
    });
    // Without this wait the probe below could start first, and the one meant as the older would
    // then replace it.
    const long long older_pid = wait_for_calls(1);
    // Another tab's probe leaves it alone.
    EXPECT_EQ(prober.probe_url("audio", tools.script("quick", out_line(R"({"title":"Q"})")), {})["title"], "Q");
    EXPECT_TRUE(process_is_running(older_pid));

    // The same tab again, so this call both answers and ends the probe still running in the other
    // thread.
    EXPECT_EQ(prober.probe_url("video", tools.script("quick", out_line(R"({"title":"Q"})")), {})["title"], "Q");
    ASSERT_EQ(older.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(older.get(), "A newer look at this tab's address replaced this one.");
    EXPECT_TRUE(process_ends_within(older_pid, 5s));
}

TEST_F(Probes, ProbeIsKilledAtItsTimeLimit) {
    // This has to come before the prober is built, as the limits are handed to its constructor.
    limits.timeout = 300ms;
    engine::Prober prober(tools.bin().string() + "/yt-dlp", limits);
    const auto started = std::chrono::steady_clock::now();
    std::string error = error_of([&] { return prober.probe_url("video", tools.script("hangs", "grandchild\nsleep 20000\n"), {}); });
    // Far above 300 ms to allow for a busy machine, but below the fixture's usual 20 seconds, so a
    // probe that ignored the shortened limit would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    EXPECT_TRUE(error.starts_with("No media found at this address: it gave no answer within")) << error;
    // The script also starts a process of its own, so killing just the tool would leave that one
    // running.
    for (long long pid : tools.grandchildren()) EXPECT_TRUE(process_ends_within(pid, 5s));
}

TEST_F(Probes, OutputBeyondTheCapIsDroppedAndTheToolKilled) {
    engine::Prober prober(tools.bin().string() + "/yt-dlp", limits);
    // Even at one byte a line, 100000 lines pass the cap of 65536 bytes. The sleep afterwards
    // keeps the tool from ending by itself, so its end within 5 seconds shows that it was killed.
    std::string error = error_of([&] { return prober.probe_url("video", tools.script("flood", "lines 100000\nsleep 20000\n"), {}); });
    EXPECT_EQ(error, "No media found at this address: its description is longer than 65536 bytes.");
    EXPECT_TRUE(process_ends_within(tools.calls().at(0)["pid"].get<long long>(), 5s));
}

TEST_F(Probes, ClosingTheWindowEndsEveryProbeAndRefusesNewOnes) {
    engine::Prober prober(tools.bin().string() + "/yt-dlp", limits);
    auto running = std::async(std::launch::async, [&] {
        return error_of([&] { return prober.probe_url("audio", tools.script("slow", "sleep 20000\n"), {}); });
    });
    const long long pid = wait_for_calls(1);
    // The tool is known to be running by now, so this stops a live probe and not one still about
    // to start.
    prober.stop_all();
    ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(running.get(), "The program is closing.");
    EXPECT_TRUE(process_ends_within(pid, 5s));
    // This script would answer at once, so the refusal comes from the stopped prober, which stays
    // stopped. The count below shows that no tool was started for it.
    EXPECT_THROW(prober.probe_url("audio", tools.script("quick", out_line("{}")), {}), engine::ProbeError);
    EXPECT_EQ(tools.calls().size(), 1u);
}

// A playlist's entries as the page lists them: numbered as --playlist-items
// counts, every member of the wrong type left out, long titles cut, and
// only the first 20,000.
TEST(ProbeSummary, APlaylistListsItsItemsBounded) {
    // 299 letters and the two bytes of é make 301 bytes. A cut after 300 would leave half a
    // character, so the whole é goes and the ellipsis follows the 299 letters.
    const std::string long_title = std::string(299, 'a') + "\u00e9";  // the cut falls inside the é
    const Json info = {
        {"_type", "playlist"},
        {"entries",
         {{{"title", "First"}, {"duration", 61.5}},
          nullptr,  // yt-dlp keeps the place of an entry it could not read
          {{"title", 5}, {"duration", -1}},
          {{"title", ""}, {"duration", "long"}, {"playlist_index", 9}},
          {{"title", long_title}, {"playlist_index", 0}},
          "odd"}}};
    const Json items = engine::probe_summary(info)["items"];
    // An entry's number is its position unless it carries a usable playlist_index: the fourth
    // becomes 9, while the 0 of the fifth is ignored and it stays 5. Unreadable entries keep their
    // place, so the later numbers don't shift. An empty title and a negative duration become null
    // like values of the wrong type.
    EXPECT_EQ(items, (Json{{{"index", 1}, {"title", "First"}, {"duration", 61.5}},
                           {{"index", 2}, {"title", nullptr}, {"duration", nullptr}},
                           {{"index", 3}, {"title", nullptr}, {"duration", nullptr}},
                           {{"index", 9}, {"title", nullptr}, {"duration", nullptr}},
                           {{"index", 5}, {"title", std::string(299, 'a') + "\u2026"}, {"duration", nullptr}},
                           {{"index", 6}, {"title", nullptr}, {"duration", nullptr}}}));
    EXPECT_EQ(engine::probe_summary(info)["items_cut"], false);

    Json longer = {{"_type", "playlist"}, {"entries", Json::array()}};
    for (int i = 0; i < 20001; ++i) longer["entries"].push_back({{"title", "E" + std::to_string(i + 1)}});
    const Json summary = engine::probe_summary(longer);
    // The count covers the whole playlist, even though the list of items stops one short of it;
    // items_cut tells the page about the difference.
    EXPECT_EQ(summary["entries"], 20001);
    EXPECT_EQ(summary["items"].size(), 20000u);
    EXPECT_EQ(summary["items"].back(), (Json{{"index", 20000}, {"title", "E20000"}, {"duration", nullptr}}));
    EXPECT_EQ(summary["items_cut"], true);

    // A single video has none, whatever "entries" it carries.
    longer["_type"] = "video";
    EXPECT_EQ(engine::probe_summary(longer)["items"], Json::array());
}

// What a source offers to choose from, read from yt-dlp's own descriptions:
// recorded from Debian's yt-dlp against local sources (trimmed to the
// members read), and one as a video site describes itself.
TEST(ProbeSummary, TellsWhatEachShapeOfSourceOffers) {
    // ffmpeg's DASH: H.264 at two heights, VP9 and AV1, audio in two languages.
    const Json dash = Json::parse(R"({"_type": "video", "title": "manifest", "duration": null, "subtitles": {},
      "formats": [
        {"format_id": "4", "vcodec": "none", "acodec": "mp4a.40.2", "height": null, "fps": null,
         "dynamic_range": null, "language": "eng", "language_preference": null, "format_note": "DASH audio", "abr": 64.0},
        {"format_id": "5", "vcodec": "none", "acodec": "mp4a.40.2", "height": null, "fps": null,
         "dynamic_range": null, "language": "deu", "language_preference": null, "format_note": "DASH audio", "abr": 64.0},
        {"format_id": "3", "vcodec": "av01.0.00M.08", "acodec": "none", "height": 120, "fps": null,
         "dynamic_range": "SDR", "language": null, "format_note": "DASH video", "tbr": 100.0},
        {"format_id": "0", "vcodec": "avc1.42c00a", "acodec": "none", "height": 120, "fps": null,
         "dynamic_range": "SDR", "language": null, "format_note": "DASH video", "tbr": 97.908},
        {"format_id": "2", "vcodec": "vp09.00.10.08", "acodec": "none", "height": 120, "fps": null,
         "dynamic_range": "SDR", "language": null, "format_note": "DASH video", "tbr": 100.0},
        {"format_id": "1", "vcodec": "avc1.42c00c", "acodec": "none", "height": 240, "fps": null,
         "dynamic_range": "SDR", "language": null, "format_note": "DASH video", "tbr": 140.254}]})");
    // A page of <video> with two <track>s.
    const Json tracks = Json::parse(R"json({"_type": "video", "title": "Subtitle test (1)",
      "subtitles": {"en": [{"url": "http://127.0.0.1:8765/en.vtt", "ext": "vtt"}],
                    "de": [{"url": "http://127.0.0.1:8765/de.vtt", "ext": "vtt"}]},
      "automatic_captions": null, "chapters": null,
      "formats": [{"format_id": "0", "vcodec": null, "acodec": null, "height": null, "dynamic_range": "SDR"}]})json");
    // A page of JSON-LD clips.
    const Json clips = Json::parse(R"({"_type": "video", "title": "Chapters test", "duration": 4.0,
      "chapters": [{"title": "Intro", "start_time": 0, "end_time": 1.5},
                   {"title": "Middle", "start_time": 1.5, "end_time": 3}, {"title": "End", "start_time": 3, "end_time": 4}],
      "subtitles": {}, "formats": [{"format_id": "mp4", "vcodec": null, "acodec": null, "dynamic_range": "SDR"}]})");
    // A video site: frame rates, HDR, sizes, the original audio marked above
    // a dub and a described track, automatic captions apart from the author's.
    const Json site = Json::parse(R"({"_type": "video", "title": "Site",
      "formats": [
        {"vcodec": "none", "acodec": "opus", "abr": 129.5, "language": "en", "language_preference": 10,
         "format_note": "English (United States) original (default), medium"},
        {"vcodec": "none", "acodec": "mp4a.40.2", "abr": 48, "language": "en", "language_preference": 10,
         "format_note": "English (United States) original (default), low"},
        {"vcodec": "none", "acodec": "opus", "abr": 130, "language": "de", "language_preference": -1,
         "format_note": "German, medium"},
        {"vcodec": "none", "acodec": "opus", "abr": 60, "language": "en-desc", "language_preference": -10,
         "format_note": "English descriptive, low"},
        {"vcodec": "vp09.02.51.10.01.09.16.09.00", "acodec": "none", "height": 2160, "fps": 60,
         "dynamic_range": "HDR10", "filesize": 900000000},
        {"vcodec": "av01.0.12M.08", "acodec": "none", "height": 2160, "fps": 60, "dynamic_range": "SDR",
         "filesize_approx": 500000000.5},
        {"vcodec": "avc1.640028", "acodec": "none", "height": 1080, "fps": 30, "filesize": 100},
        {"vcodec": "avc1.64002a", "acodec": "none", "height": 1080, "fps": 30, "filesize": 300},
        {"vcodec": "avc1.42001E", "acodec": "mp4a.40.2", "height": 360, "fps": 29.97, "language": "en",
         "abr": 96, "language_preference": 10},
        {"vcodec": "theora", "acodec": "none", "height": 240, "fps": 25}],
      "subtitles": {"en": [{"ext": "vtt", "name": "English"}], "live_chat": [{"ext": "json"}]},
      "automatic_captions": {"fr": [{"ext": "vtt", "name": "French"}], "de": [{"ext": "vtt"}], "xx-": [{"ext": "vtt"}]}})");

    struct {
        const char* shape;
        const Json& info;
        const char* expected;
    } cases[] = {
        {"DASH", dash, R"({
          "formats": [
            {"height": 240, "frame_rate": null, "codec": "avc", "hdr": false, "size": null},
            {"height": 120, "frame_rate": null, "codec": "vp9", "hdr": false, "size": null},
            {"height": 120, "frame_rate": null, "codec": "avc", "hdr": false, "size": null},
            {"height": 120, "frame_rate": null, "codec": "av1", "hdr": false, "size": null}],
          "audio_languages": [
            {"code": "deu", "name": null, "original": false, "codecs": ["aac"], "bitrates": [64]},
            {"code": "eng", "name": null, "original": false, "codecs": ["aac"], "bitrates": [64]}],
          "subtitles": {"author": [], "automatic": []}, "chapters": []})"},
        {"<track> page", tracks, R"({"formats": [], "audio_languages": [],
          "subtitles": {"author": [{"code": "en", "name": null}, {"code": "de", "name": null}], "automatic": []},
          "chapters": []})"},
        {"JSON-LD clips", clips, R"({"formats": [], "audio_languages": [],
          "subtitles": {"author": [], "automatic": []},
          "chapters": [{"title": "Intro", "start": 0, "end": 1.5}, {"title": "Middle", "start": 1.5, "end": 3},
                       {"title": "End", "start": 3, "end": 4}]})"},
        {"video site", site, R"json({
          "formats": [
            {"height": 2160, "frame_rate": 60, "codec": "vp9", "hdr": true, "size": 900000000},
            {"height": 2160, "frame_rate": 60, "codec": "av1", "hdr": false, "size": 500000000},
            {"height": 1080, "frame_rate": 30, "codec": "avc", "hdr": false, "size": 300},
            {"height": 360, "frame_rate": 29.97, "codec": "avc", "hdr": false, "size": null},
            {"height": 240, "frame_rate": 25, "codec": "theora", "hdr": false, "size": null}],
          "audio_languages": [
            {"code": "de", "name": "German", "original": false, "codecs": ["opus"], "bitrates": [130]},
            {"code": "en", "name": "English (United States)", "original": true,
             "codecs": ["aac", "opus"], "bitrates": [130, 96, 48]},
            {"code": "en-desc", "name": "English descriptive", "original": false, "codecs": ["opus"], "bitrates": [60]}],
          "subtitles": {"author": [{"code": "en", "name": "English"}],
                        "automatic": [{"code": "fr", "name": "French"}, {"code": "de", "name": null}]},
          "chapters": []})json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        const Json summary = engine::probe_summary(c.info);
        const Json expected = Json::parse(c.expected);
        for (const auto& [key, value] : expected.items()) EXPECT_EQ(summary[key], value) << key;
        for (const char* cut : {"formats_cut", "audio_languages_cut", "subtitles_cut", "chapters_cut"})
            EXPECT_EQ(summary[cut], false) << cut;
    }
    // The heights the tab offered before stay as they were.
    EXPECT_EQ(engine::probe_summary(site)["heights"], Json({2160, 1080, 360, 240}));
}

// A hostile description: every list cut at its bound and said to be,
// every member of the wrong type left out.
TEST(ProbeSummary, ChoicesAreBoundedAndTypeChecked) {
    Json info = {{"_type", "video"}, {"formats", Json::array()}, {"subtitles", Json::object()},
                 {"chapters", Json::array()}};
    for (int i = 1; i <= 1000; ++i) {
        info["formats"].push_back({{"height", i}, {"vcodec", "avc1"}});
        info["formats"].push_back({{"vcodec", "none"}, {"acodec", "opus"}, {"language", "x" + std::to_string(i)}});
        std::string code = "e" + std::string(1, static_cast<char>('a' + i % 26)) + "-" + std::to_string(i);
        info["subtitles"][code] = {{{"ext", "vtt"}}};
        info["chapters"].push_back({{"title", "C" + std::to_string(i)}, {"start_time", i}, {"end_time", i + 1}});
    }
    const Json many = engine::probe_summary(info);
    EXPECT_EQ(many["formats"].size(), 200u);
    EXPECT_EQ(many["formats"][0]["height"], 1000) << "the highest are kept";
    EXPECT_EQ(many["formats_cut"], true);
    EXPECT_EQ(many["audio_languages"].size(), 0u) << "x1 and the like are no language codes";
    EXPECT_EQ(many["subtitles"]["author"].size(), 300u);
    EXPECT_EQ(many["subtitles_cut"], true);
    EXPECT_EQ(many["chapters"].size(), 500u);
    EXPECT_EQ(many["chapters_cut"], true);

    Json languages = {{"formats", Json::array()}};
    for (int i = 0; i < 26 * 26; ++i) {
        std::string code = {static_cast<char>('a' + i / 26), static_cast<char>('a' + i % 26)};
        languages["formats"].push_back({{"vcodec", "none"}, {"language", code}});
    }
    EXPECT_EQ(engine::probe_summary(languages)["audio_languages"].size(), 100u);
    EXPECT_EQ(engine::probe_summary(languages)["audio_languages_cut"], true);

    const Json odd = Json::parse(R"({"formats": [
        {"height": 720, "fps": "fast", "vcodec": 5, "dynamic_range": ["HDR10"], "filesize": -1, "filesize_approx": "big"},
        {"height": 480, "fps": 1e9, "vcodec": "avc1\u0000;rm", "filesize": 1e300},
        {"vcodec": "none", "acodec": ["opus"], "language": "de", "abr": "high", "format_note": 7,
         "language_preference": "first"},
        {"vcodec": "none", "acodec": "opus", "language": 5},
        {"vcodec": "none", "acodec": "none", "language": "fr"},
        "not a format", null],
      "subtitles": {"en": "not a list", "de": [], "fr": [5, {"name": 7}]},
      "automatic_captions": ["en"],
      "chapters": [{"title": 5, "start_time": 0}, {"title": "No start"}, {"title": "Back", "start_time": 9, "end_time": 3},
                   {"title": "Negative", "start_time": -1}, "odd"]})");
    const Json summary = engine::probe_summary(odd);
    EXPECT_EQ(summary["formats"], Json::parse(R"([
        {"height": 720, "frame_rate": null, "codec": null, "hdr": false, "size": null},
        {"height": 480, "frame_rate": null, "codec": null, "hdr": false, "size": null}])"));
    EXPECT_EQ(summary["audio_languages"], Json::parse(R"([
        {"code": "de", "name": null, "original": false, "codecs": [], "bitrates": []}])"));
    EXPECT_EQ(summary["subtitles"], Json::parse(R"({"author": [{"code": "fr", "name": null}], "automatic": []})"));
    EXPECT_EQ(summary["chapters"], Json::parse(R"([{"title": "Back", "start": 9, "end": null}])"));

    // A chapter too long to be chosen back by its title is not offered.
    const Json long_title = {{"chapters", {{{"title", std::string(501, 'a')}, {"start_time", 0}}}}};
    EXPECT_EQ(engine::probe_summary(long_title)["chapters"], Json::array());
}
