// Download jobs against fake tools: what a tool receives, how its output and
// exit status reach the page, cancelling, and several jobs at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "engine/jobs/downloader.hpp"
#include "fake_tools.hpp"
#include "cookie_stand_in.hpp"
#include "recording_front_end.hpp"
#include "scratch_folder.hpp"

using namespace tessary;
using namespace tessary::test;
using namespace std::chrono_literals;
using Kind = FrontEndCall::Kind;

namespace {

// Each test gets fresh fakes and its own downloader. Tests that need a history or hooks build a
// second downloader beside this one, and must wait for that one themselves, because the destructor
// below waits only for the fixture's member.
class DownloadJobs : public ::testing::Test {
protected:
    // A destructor's body runs before the members are destroyed. Waiting here means a job that
    // outlasts its test body can still use the fake front end, the tool folder and the cookies.
    ~DownloadJobs() override { downloader.wait_for_idle(); }

    // Runs a single-video download of the script and waits for its status.
    std::optional<std::string> run_script(const std::string& lines, const std::string& tab_id = "video") {
        // The value from tools.script goes in as the address of the download, so each job brings
        // along what its fake tool shall do. Quoted script lines end in a real newline; a doubled
        // backslash leaves an escape for the script itself.
        downloader.start_download(tab_id, tools.script("job", lines), Json{{"save_path", "/downloads"}});
        // The result is optional, and an empty one compares unequal to any text, so a job without
        // a final status fails the caller's EXPECT_EQ instead of crashing it.
        return front_end.wait_for_final_status(tab_id);
    }

    // The log texts, and progress records as "progress:<percent>", in order.
    std::vector<std::string> event_texts() {
        // Any record that is not a final status must carry "_percent_str". The record sent for a
        // playlist's item line has none, so tests with such lines read progress_records instead.
        std::vector<std::string> texts;
        for (const FrontEndCall& call : front_end.calls())
            if (call.kind != Kind::report)  // the reports have tests of their own
                texts.push_back(call.kind == Kind::log ? call.text
                            : call.is_final_status() ? "status:" + call.record["status"].get<std::string>()
                                                     : "progress:" + call.record["_percent_str"].get<std::string>());
        return texts;
    }

    // The pid of the tool the n-th call recorded.
    long long tool_pid(std::size_t n) { return tools.calls().at(n)["pid"].get<long long>(); }

    // The order of these members matters: the downloader is built from the three above it, so it
    // must come last. Members are destroyed in reverse order, which also makes it the first to go.
    FakeToolFolder tools;
    RecordingFrontEnd front_end;
    test::CookieStandIn cookies;
    // The null pointer is the history: jobs of this downloader are recorded nowhere, and their
    // reports carry a null "entry". Tests about entries pass a History of their own.
    engine::Downloader downloader{tools.bin().string(), front_end, {}, nullptr, cookies.places()};
};

// One row of the table below. The options are kept as JSON text and parsed in the test, so a row
// can hold null, an empty text or a number exactly as a request would.
struct KindCase {
    const char* what;
    engine::DownloadKind kind;
    const char* opts;
    std::vector<std::string> expected;  // after the program, with the URL last
};

// This address has a list and a fragment after the video's own parameter. Single video and audio
// downloads must drop both and pass CLEAN, while playlists and images must pass the address
// unchanged.
const std::string WATCH = "https://www.youtube.com/watch?v=abc&list=PL1#t";
const std::string CLEAN = "https://www.youtube.com/watch?v=abc";
// A playlist's items are numbered in its folder (a playlist called ".."
// names the folder "_", not the save folder's parent); a single video given
// to a playlist tab is named as in the single tab.
const std::string VIDEO_PLAYLIST_NAME =
    "/d/%(playlist_title)s/%(playlist_index)s%(playlist_index& - |)s%(title)s"
    "%(tessary_single_height& - [|)s%(tessary_single_height|)s%(tessary_single_height&p]|)s.%(ext)s";
// The tool fills in the middle part, then matches it against the pattern. Without a playlist index
// and with height 720 the text is "~720", so the group captures 720. As item 3 it is "3~720",
// which does not start with "~", so the group stays unset and the name gets no height. The
// optional group and the trailing ".*" make the pattern match either way.
const std::string SINGLE_HEIGHT = "video:%(playlist_index|)s~%(height|)s:^(?:~(?P<tessary_single_height>\\d+))?.*$";
// A picture from a plain link goes into a folder named after its host.
const std::string DIRECT_LINK_FOLDER =
    "extractor.directlink.directory=[\"\\fE domain.rpartition(':')[0] if domain.rpartition(':')[2].isdigit() else "
    "domain\"]";
// The folder expression above cuts off a port. For "host:8080" the part after the last colon is
// all digits, so "host" is used; for plain "host" that part is the whole name, not digits, and the
// domain is kept as it is.
const std::string DIRECT_LINK_NAME = "extractor.directlink.filename={filename}.{extension}";

const std::vector<KindCase> KIND_CASES = {
    {"single video, the worked example", engine::DownloadKind::video, R"({"save_path": "D:/Media", "resolution": 720})",
     {"--verbose", "--format", "bestvideo[height<=?720]+bestaudio/best[height<=?720]", "-o",
      "D:/Media/%(title)s%(height& - [|)s%(height|)s%(height&p]|)s.%(ext)s", "--merge-output-format", "mp4", "--remux-video", "mp4", "--no-playlist", CLEAN}},
    {"resolution as text, other container", engine::DownloadKind::video,
     R"({"save_path": "/d", "resolution": "480", "video_format": "mkv"})",
     {"--verbose", "--format", "bestvideo[height<=?480]+bestaudio/best[height<=?480]", "-o",
      "/d/%(title)s%(height& - [|)s%(height|)s%(height&p]|)s.%(ext)s", "--merge-output-format", "mkv", "--remux-video", "mkv", "--no-playlist", CLEAN}},
    {"resolution best, empty or unset: best quality", engine::DownloadKind::video, R"({"save_path": "/d", "resolution": ""})",
     {"--verbose", "--format", "bestvideo+bestaudio/best", "-o", "/d/%(title)s%(height& - [|)s%(height|)s%(height&p]|)s.%(ext)s",
      "--merge-output-format", "mp4", "--remux-video", "mp4", "--no-playlist", CLEAN}},
    {"single audio", engine::DownloadKind::audio, R"({"save_path": "/d", "cookie_file": "/c.txt"})",
     {"--verbose", "-f", "bestaudio/best", "-o", "/d/%(title)s.%(ext)s", "-x", "--audio-format", "mp3",
      "--audio-quality", "128K", "--cookies", "/c.txt", "--no-playlist", CLEAN}},
    {"present empty values are used as they are", engine::DownloadKind::audio,
     R"({"save_path": "/d", "audio_format": "", "audio_quality": "0", "cookie_file": ""})",
     {"--verbose", "-f", "bestaudio/best", "-o", "/d/%(title)s.%(ext)s", "-x", "--audio-format", "",
      "--audio-quality", "0", "--no-playlist", CLEAN}},
    {"video playlist keeps its URL", engine::DownloadKind::video_playlist, R"({"save_path": "/d", "resolution": "best"})",
     {"--verbose", "--format", "bestvideo+bestaudio/best", "-o", "/d/%(title)s%(height& - [|)s%(height|)s%(height&p]|)s.%(ext)s",
      "--merge-output-format", "mp4", "--remux-video", "mp4", "-o", VIDEO_PLAYLIST_NAME, "--output-na-placeholder", "",
      "--replace-in-metadata", "video:playlist_title", "^\\.{1,2}$", "_", "--parse-metadata", SINGLE_HEIGHT, "--yes-playlist", "--ignore-errors", WATCH}},
    {"audio playlist", engine::DownloadKind::audio_playlist, R"({"save_path": "/d", "audio_format": "opus"})",
     {"--verbose", "-f", "bestaudio/best", "-o", "/d/%(title)s.%(ext)s", "-x", "--audio-format", "opus",
      "--audio-quality", "128K", "-o", "/d/%(playlist_title)s/%(playlist_index)s%(playlist_index& - |)s%(title)s.%(ext)s",
      "--output-na-placeholder", "", "--replace-in-metadata", "video:playlist_title", "^\\.{1,2}$", "_", "--yes-playlist",
      "--ignore-errors", WATCH}},
    {"subtitles best", engine::DownloadKind::video, R"({"save_path": "/d", "subtitle_choice": "best", "subtitle_lang": "de,fr"})",
     {"--verbose", "--format", "bestvideo+bestaudio/best", "-o", "/d/%(title)s%(height& - [|)s%(height|)s%(height&p]|)s.%(ext)s",
      "--merge-output-format", "mp4", "--remux-video", "mp4", "--sub-lang", "de,fr", "--sub-format", "best", "--write-sub",
      "--write-auto-sub", "--no-playlist", CLEAN}},
    {"subtitles author", engine::DownloadKind::audio, R"({"save_path": "/d", "subtitle_choice": "author"})",
     {"--verbose", "-f", "bestaudio/best", "-o", "/d/%(title)s.%(ext)s", "-x", "--audio-format", "mp3",
      "--audio-quality", "128K", "--sub-lang", "en", "--sub-format", "best", "--write-sub", "--no-playlist", CLEAN}},
    {"subtitles ai", engine::DownloadKind::audio, R"({"save_path": "/d", "subtitle_choice": "ai"})",
     {"--verbose", "-f", "bestaudio/best", "-o", "/d/%(title)s.%(ext)s", "-x", "--audio-format", "mp3",
      "--audio-quality", "128K", "--sub-lang", "en", "--sub-format", "best", "--write-auto-sub", "--no-playlist",
      CLEAN}},
    {"subtitle choice null: language only", engine::DownloadKind::audio, R"({"save_path": "/d", "subtitle_choice": null})",
     {"--verbose", "-f", "bestaudio/best", "-o", "/d/%(title)s.%(ext)s", "-x", "--audio-format", "mp3",
      "--audio-quality", "128K", "--sub-lang", "en", "--sub-format", "best", "--no-playlist", CLEAN}},
    {"subtitle choice none", engine::DownloadKind::audio, R"({"save_path": "/d", "subtitle_choice": "none", "subtitle_lang": 5})",
     {"--verbose", "-f", "bestaudio/best", "-o", "/d/%(title)s.%(ext)s", "-x", "--audio-format", "mp3",
      "--audio-quality", "128K", "--no-playlist", CLEAN}},
    {"images as they come", engine::DownloadKind::image, R"({"save_path": "/d", "image_format": "original"})",
     {"--dest", "/d", "-o", DIRECT_LINK_FOLDER, "-o", DIRECT_LINK_NAME, WATCH}},
    {"images converted, with cookies", engine::DownloadKind::image,
     R"({"save_path": "/d", "image_format": "png", "cookie_file": "/c.txt"})",
     {"--dest", "/d", "-o", DIRECT_LINK_FOLDER, "-o", DIRECT_LINK_NAME, "--exec",
      "f={}; case \"${f##*/}\" in ?*.*) o=\"${f%.*}.png\" ;; *) o=\"$f.png\" ;; esac; [ \"$o\" = \"$f\" ] || "
      "{ ffmpeg -hide_banner -loglevel error -nostdin -y -i \"$f\" \"$o\" && rm \"$f\"; }",
      "--cookies", "/c.txt", WATCH}},
};

}  // namespace

// The rows run one after another, each waited for, so the last recorded call belongs to the row
// being checked.
TEST_F(DownloadJobs, EachKindRunsItsToolWithItsArgumentsAndTheToolFolderFirstOnPath) {
    // getenv returns null for an unset variable, and a string must not be built from null, hence
    // the check. The value is read before any job, as the part expected after the tool folder.
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    for (const KindCase& c : KIND_CASES) {
        // Image rows run under an id of their own, which keeps their statuses out of the count for
        // "tab" at the end.
        const std::string tab = c.kind == engine::DownloadKind::image ? "image" : "tab";
        std::size_t calls_before = tools.calls().size();
        downloader.start_download(tab, WATCH, Json::parse(cookies.options(c.opts)), c.kind);
        downloader.wait_for_idle();
        auto calls = tools.calls();
        // This must stop the test: with no new call, calls.back() would be the previous row's, or
        // would not exist on the first row.
        ASSERT_EQ(calls.size(), calls_before + 1) << c.what;
        const Json& call = calls.back();
        EXPECT_EQ(call["tool"], c.kind == engine::DownloadKind::image ? "gallery-dl" : "yt-dlp") << c.what;
        // The job hands its tool a private copy of the cookie file, whose path the table cannot
        // know. So the options go through the cookie helper on the way in and the arguments on the
        // way out, and the table can say "/c.txt" on both sides.
        EXPECT_EQ(cookies.arguments(call["args"].get<std::vector<std::string>>()), c.expected) << c.what;
        EXPECT_EQ(call["path"], tools.bin().string() + ":" + old_path) << c.what;
    }
    // The two rows taken off are the image rows, which ran under the id "image". A missing or
    // doubled status for any other row changes the length of the list.
    EXPECT_EQ(front_end.final_statuses("tab"), std::vector<std::string>(KIND_CASES.size() - 2, "finished"));
}

// These requests are refused by start_download itself, in the caller's thread, before anything is
// registered or logged. Wrong values that only surface while the tool's arguments are put together
// belong to the next test, where the job starts and then fails.
TEST_F(DownloadJobs, RequestsThatCannotStartFailBeforeAnyJob) {
    struct {
        const char* what;
        engine::DownloadKind kind;
        std::string url;
        const char* opts;
    } cases[] = {
        {"no save_path, video", engine::DownloadKind::video, WATCH, R"({})"},
        {"no save_path, audio playlist", engine::DownloadKind::audio_playlist, WATCH, R"({"audio_format": "mp3"})"},
        {"no save_path, image", engine::DownloadKind::image, WATCH, R"({})"},
        {"options not an object", engine::DownloadKind::video, WATCH, R"(null)"},
        {"save_path null in a template", engine::DownloadKind::video, WATCH, R"({"save_path": null})"},
        {"save_path a number in a template", engine::DownloadKind::audio, WATCH, R"({"save_path": 5})"},
        {"resolution true", engine::DownloadKind::video, WATCH, R"({"save_path": "/d", "resolution": true})"},
        {"resolution fractional", engine::DownloadKind::video, WATCH, R"({"save_path": "/d", "resolution": 720.5})"},
        {"resolution a list", engine::DownloadKind::video_playlist, WATCH, R"({"save_path": "/d", "resolution": [720]})"},
        {"image format empty", engine::DownloadKind::image, WATCH, R"({"save_path": "/d", "image_format": ""})"},
        {"image format with a space", engine::DownloadKind::image, WATCH, R"({"save_path": "/d", "image_format": "p ng"})"},
        {"image format with shell text", engine::DownloadKind::image, WATCH, R"({"save_path": "/d", "image_format": "png;rm -rf x"})"},
        {"image format null", engine::DownloadKind::image, WATCH, R"({"save_path": "/d", "image_format": null})"},
        {"image format a number", engine::DownloadKind::image, WATCH, R"({"save_path": "/d", "image_format": 5})"},
        {"image format non-ASCII letters", engine::DownloadKind::image, WATCH, R"({"save_path": "/d", "image_format": "pñg"})"},
        {"unsplittable single-item URL", engine::DownloadKind::video, "https://[::1/watch?v=1", R"({"save_path": "/d"})"},
        {"URL that the tool would read as an option", engine::DownloadKind::video_playlist, "--exec=touch x", R"({"save_path": "/d"})"},
        {"image URL that the tool would read as an option", engine::DownloadKind::image, "-o x", R"({"save_path": "/d"})"},
    };
    // All rows use one id without clashing, because a refused request leaves no job behind.
    for (const auto& c : cases) {
        EXPECT_THROW(downloader.start_download("tab", c.url, Json::parse(c.opts), c.kind),
                     std::invalid_argument)
            << c.what;
    }
    // Should a refused request have started a job after all, this wait lets it finish, so its
    // calls would show in the two checks below.
    downloader.wait_for_idle();
    EXPECT_TRUE(front_end.calls().empty());
    EXPECT_TRUE(tools.calls().empty());

    // A playlist does not clean, so does not split, its URL.
    downloader.start_download("tab", "https://[::1/list", Json{{"save_path", "/d"}}, engine::DownloadKind::video_playlist);
    // The same unclosed bracket was refused for a single video above. Here it reaches the tool
    // untouched, and the fake tool ends with success for an address that is not a script.
    EXPECT_EQ(front_end.wait_for_final_status("tab"), "finished");
}

// Both requests get past start_download, so the caller sees no exception. The failure is reported
// the way a tool that cannot start is: a starting line, an [ERROR] line and the status "error".
TEST_F(DownloadJobs, AValueThatIsNoTextWhereTheToolTakesItFailsTheJobLikeAToolThatCannotStart) {
    downloader.start_download("video", WATCH, Json::parse(R"({"save_path": "/d", "video_format": 5})"));
    downloader.start_download("image", WATCH, Json::parse(R"({"save_path": "/d", "cookie_file": ["c"]})"),
                              engine::DownloadKind::image);
    EXPECT_EQ(front_end.wait_for_final_status("video"), "error");
    EXPECT_EQ(front_end.wait_for_final_status("image"), "error");
    downloader.wait_for_idle();
    // The two jobs run at the same time and their lines may mix in any order, so the log is
    // searched for single lines and not compared as a whole.
    std::string log = front_end.log();
    EXPECT_NE(log.find("[Engine] Starting download for video...\n"), std::string::npos);
    EXPECT_NE(log.find("[ERROR] The option \"video_format\" must be text, but it is a number.\n"), std::string::npos);
    EXPECT_NE(log.find("[ERROR] The option \"cookie_file\" must be text, but it is a list.\n"), std::string::npos);
    // The wrong value is found before the tool is launched, so neither tool has recorded a call.
    EXPECT_TRUE(tools.calls().empty());
}

// 0 means finished, while 1 and signal 15 both count as cancelled even though nobody called
// cancel_download here. The other codes tried, 2, 4 and signal 9, are errors.
TEST_F(DownloadJobs, ExitStatusGivesTheFinalStatus) {
    struct {
        const char* script;
        const char* status;
    } cases[] = {
        {"exit 0\n", "finished"}, {"exit 1\n", "cancelled"},     {"exit 2\n", "error"},
        {"exit 4\n", "error"},    {"signal 15\n", "cancelled"}, {"signal 9\n", "error"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A new id for each row keeps its statuses apart, so the count below is that row's alone.
        std::string tab = "tab" + std::to_string(n++);
        EXPECT_EQ(run_script(c.script, tab), c.status) << c.script;
        // run_script returns at the first final status. Waiting for the job to end gives a second
        // one time to arrive, and the next line would then catch it.
        downloader.wait_for_idle();
        EXPECT_EQ(front_end.final_statuses(tab).size(), 1u) << c.script;
    }
}

TEST_F(DownloadJobs, AToolThatCannotStartReportsTheFailureAndError) {
    // With the program gone, launching it fails with the system's "No such file or directory",
    // which must reach the page together with the full path that was tried.
    std::filesystem::remove(tools.bin() / "yt-dlp");
    EXPECT_EQ(run_script("exit 0\n"), "error");
    downloader.wait_for_idle();
    auto texts = event_texts();
    // The indexes below need exactly three texts, so a different count ends the test here.
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "[Engine] Starting download for video...\n");
    EXPECT_EQ(texts[1], "[ERROR] cannot start " + (tools.bin() / "yt-dlp").string() + ": No such file or directory\n");
    EXPECT_EQ(texts[2], "status:error");
}

TEST_F(DownloadJobs, OutputIsRelayedLineByLineWithProgressAfterItsLine) {
    // Pauses make the pieces arrive in separate reads, "\r\n" split between two.
    EXPECT_EQ(run_script("out [download] Destination: x.mp4\\n\n"
                         "out \\r[download]  10.0% of 1MiB at 1.00MiB/s ETA 00:09\n"
                         "out \\r[download]  20.0% of 1MiB at 2.00MiB/s ETA 00:04\\r\n"
                         "sleep 100\n"
                         "out \\nbad \\xff byte\\r\\n\n"
                         "out last line\\r\n"),
              "finished");
    downloader.wait_for_idle();
    // The first carriage return comes right after a finished line and so closes an empty one,
    // giving the lone "\n". The next one closes the 10.0% line. The one after 20.0% waits for the
    // following read, which begins with "\n", and the pair counts as one line end. The byte 0xff
    // is no valid UTF-8 and becomes the replacement character EF BF BD. The last line is closed by
    // a carriage return alone.
    EXPECT_EQ(event_texts(), (std::vector<std::string>{
                                 "[Engine] Starting download for video...\n",
                                 "[download] Destination: x.mp4\n",
                                 "\n",
                                 "[download]  10.0% of 1MiB at 1.00MiB/s ETA 00:09\n",
                                 "progress:10.0%",
                                 "[download]  20.0% of 1MiB at 2.00MiB/s ETA 00:04\n",
                                 "progress:20.0%",
                                 "bad \xEF\xBF\xBD byte\n",
                                 "last line\n",
                                 "status:finished",
                             }));
    // Records are counted without the final status, so index 1 is the 20.0% one.
    Json second = front_end.progress_records("video").at(1);
    // Comparing the dumped text pins the order of the keys as well as the values. The speed is
    // 2.00 x 1048576 = 2097152 bytes per second, "00:04" is 4 seconds, and the title "x" comes
    // from the Destination line without its extension.
    EXPECT_EQ(second.dump(),
              R"({"status":"downloading","_percent_str":"20.0%","_speed_str":"2.00MiB/s","_eta_str":"00:04",)"
              R"("percent":20.0,"speed":2097152.0,"eta":4,"item":null,"items":null,"phase":null,"phase_name":null,)"
              R"("title":"x"})");
}

// Three kinds of line build up the state of one job: the playlist line gives the title, the item
// line the position, and the percentage lines the figures. Each record sent carries what is known
// so far.
TEST_F(DownloadJobs, APlaylistItemLineSendsWhereTheJobIsAndLaterRecordsKeepIt) {
    EXPECT_EQ(run_script("out [download] Downloading playlist: Mix\\n\n"
                         "out [download] Downloading item 2 of 3\\n\n"
                         "out [download]  50.0% of 1MiB at 1.50KiB/s ETA 01:02:03\\n\n"
                         "out [download]  60.0% of 1MiB at Unknown B/s ETA Unknown\\n\n",
                         "video_playlist"),
              "finished");
    downloader.wait_for_idle();
    std::vector<Json> records = front_end.progress_records("video_playlist");
    // The playlist line changes the title but sends no record of its own, so four lines of output
    // give three records. The dump is printed on failure to show which one is missing or extra.
    ASSERT_EQ(records.size(), 3u) << Json(records).dump();  // the item, then two percentages
    // No percentage has been seen yet, so the figures are null and the text fields starting with
    // an underscore are absent, not empty.
    EXPECT_EQ(records[0].dump(),
              R"({"status":"downloading","percent":null,"speed":null,"eta":null,"item":2,"items":3,"phase":null,)"
              R"("phase_name":null,"title":"Mix"})");
    EXPECT_EQ(records[1]["percent"], 50.0);
    // 1.50KiB/s is 1.5 x 1024 = 1536 bytes per second.
    EXPECT_EQ(records[1]["speed"], 1536.0);
    // "01:02:03" is 3600 + 2 x 60 + 3 = 3723 seconds.
    EXPECT_EQ(records[1]["eta"], 3723);
    EXPECT_EQ(records[1]["item"], 2);
    EXPECT_EQ(records[1]["items"], 3);
    EXPECT_EQ(records[2]["_speed_str"], "Unknown B/s") << "the tool's own text stays beside the figure";
    // An unknown figure becomes null; the 1536 of the record before must not be carried over as
    // the item numbers are.
    EXPECT_TRUE(records[2]["speed"].is_null());
    EXPECT_TRUE(records[2]["eta"].is_null());
}

// The page refuses one relayed line. The job must report that as its own failure, although the
// script goes on to exit with 0.
TEST_F(DownloadJobs, AFailedPageCallWhileRelayingEndsTheRunWithError) {
    front_end.fail_logs_containing("boom");
    EXPECT_EQ(run_script("out boom\\n\nout after\\n\nexit 0\n"), "error");
    downloader.wait_for_idle();
    // "boom" is missing because that call failed, and "after" because relaying stops at the first
    // failed call. The error line and the status still get through, since only logs containing
    // "boom" are refused.
    EXPECT_EQ(event_texts(), (std::vector<std::string>{"[Engine] Starting download for video...\n",
                                                       "[ERROR] the page cannot be reached\n", "status:error"}));
}

// Here the line that would report the failure is refused too, so the second failure happens while
// the first is being handled. It must not escape from the job's thread, as an exception that does
// would end the whole program.
TEST_F(DownloadJobs, AFailedPageCallNoGuardCoversEndsTheJobQuietlyAndACancelStillWorks) {
    front_end.fail_logs_containing("boom");
    front_end.fail_logs_containing("[ERROR]");
    // run_script is not used because it waits for a final status, and this job sends none.
    downloader.start_download("video", tools.script("job", "out boom\\n\nexit 0\n"), Json{{"save_path", "/d"}});
    downloader.wait_for_idle();  // the thread ended without a word, and the program lives on
    EXPECT_EQ(event_texts(), std::vector<std::string>{"[Engine] Starting download for video...\n"});
    // Its entry is still registered: a cancel takes it out and reports.
    downloader.cancel_download("video");
    // The job's thread ended before it took out its entry, so the cancel still finds one, and its
    // status is the only final one this id gets.
    EXPECT_EQ(front_end.final_statuses("video"), std::vector<std::string>{"cancelled"});
}

TEST_F(DownloadJobs, WithPathUnsetTheToolSeesOnlyItsFolder) {
    std::string old_path = std::getenv("PATH");
    ::unsetenv("PATH");  // no other thread runs between here and the restore
    // The status is kept and checked later, so that PATH is back in place before the checks.
    std::optional<std::string> status = run_script("exit 0\n");
    // The final status may arrive before the job's thread is done. It must be gone before setenv,
    // because changing the environment while another thread reads it is a data race.
    downloader.wait_for_idle();
    ::setenv("PATH", old_path.c_str(), 1);
    EXPECT_EQ(status, "finished");
    // The old value counts as empty here, so nothing follows the colon.
    EXPECT_EQ(tools.calls().at(0)["path"], tools.bin().string() + ":");
}

// The tool starts a process of its own and then sleeps for 30 s. Both must be gone within 5 s, so
// neither can have ended just by finishing its script.
TEST_F(DownloadJobs, CancelKillsTheWholeTreeAndSendsOneCancelledThenTheBanner) {
    downloader.start_download("video", tools.script("slow", "grandchild\nout ready\\n\nsleep 30000\nexit 0\n"),
                              Json{{"save_path", "/d"}});
    // The script starts the grandchild before it prints "ready", so once this line has arrived
    // both processes exist and can be looked up.
    ASSERT_TRUE(front_end.wait_for_log("ready"));
    long long tool = tool_pid(0);
    long long grandchild = tools.grandchildren().at(0);

    downloader.cancel_download("video");
    EXPECT_TRUE(process_ends_within(tool, 5000ms));
    EXPECT_TRUE(process_ends_within(grandchild, 5000ms));
    downloader.wait_for_idle();

    auto texts = event_texts();
    // Sizes are unsigned, so with fewer than two texts the index size() - 2 would wrap around to a
    // huge number.
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], "status:cancelled");
    EXPECT_EQ(texts.back(), "--- Download forcefully cancelled for video ---\n");
    // Killing the tool also ends the job's own thread, which then has an exit status to report. A
    // single "cancelled" shows that the cancel and the thread do not both report.
    EXPECT_EQ(front_end.final_statuses("video"), std::vector<std::string>{"cancelled"});

    // A second cancel finds nothing and sends nothing.
    std::size_t before = front_end.calls().size();
    downloader.cancel_download("video");
    downloader.cancel_download("never-started");
    EXPECT_EQ(front_end.calls().size(), before);
}

// A tool's last line may have no end: a progress line when it is killed, or
// last words before it exits. The next job under the same id starts a line
// of its own, and nothing of a cancelled job follows its banner.
TEST_F(DownloadJobs, ALastLineWithoutAnEndIsEndedAndNothingOfACancelledJobFollowsItsBanner) {
    // The unended line goes out in the same write as "ready", so the
    // program holds it by the time the test sees "ready".
    const std::string unended = "out ready\\n\\r[download]  45.0% of 1MiB at 1.00MiB/s ETA 00:14\n";
    EXPECT_EQ(run_script(unended + "exit 0\n"), "finished");
    downloader.wait_for_idle();
    auto texts = event_texts();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[texts.size() - 3], "[download]  45.0% of 1MiB at 1.00MiB/s ETA 00:14\n");

    const std::size_t first_run = texts.size();
    downloader.start_download("video", tools.script("killed", unended + "sleep 30000\n"), Json{{"save_path", "/d"}});
    ASSERT_TRUE(front_end.wait_until([](const std::vector<FrontEndCall>& calls) {
        return std::ranges::count(calls, std::string("ready\n"), &FrontEndCall::text) == 2;
    }));
    downloader.cancel_download("video");
    downloader.wait_for_idle();
    texts = event_texts();
    texts.erase(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(first_run));
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "--- Download forcefully cancelled for video ---\n");
    for (const FrontEndCall& call : front_end.calls()) {
        if (call.kind != Kind::log) continue;
        EXPECT_TRUE(call.text.ends_with('\n')) << call.text;
    }
}

// A second start under the same id replaces the entry of the first, but does not stop its tool.
// From then on the first job runs without an entry.
TEST_F(DownloadJobs, TheLaterOfTwoJobsUnderOneIdIsTheOneACancelReaches) {
    downloader.start_download("tab", tools.script("first", "out first ready\\n\nsleep 3000\nexit 0\n"),
                              Json{{"save_path", "/d"}});
    // Waiting for the first tool's line before starting the second fixes the order of the recorded
    // calls, so index 0 is surely the first tool and index 1 the second.
    ASSERT_TRUE(front_end.wait_for_log("first ready"));
    downloader.start_download("tab", tools.script("second", "out second ready\\n\nsleep 30000\n"),
                              Json{{"save_path", "/d"}});
    ASSERT_TRUE(front_end.wait_for_log("second ready"));
    long long first = tool_pid(0);
    long long second = tool_pid(1);

    downloader.cancel_download("tab");
    EXPECT_TRUE(process_ends_within(second, 5000ms));
    // The first tool sleeps for 3 s, far less than the 30 s of the second, so that it is still
    // running here but does not hold up the wait below for long.
    EXPECT_TRUE(process_is_running(first));
    downloader.wait_for_idle();  // the first ends on its own and finds no entry
    // The first job ended with exit 0, yet no "finished" follows: the cancel took out the only
    // entry for the id, and a job that finds none sends no status.
    EXPECT_EQ(front_end.final_statuses("tab"), std::vector<std::string>{"cancelled"});
}

// The quick job replaces the slow one's entry and ends first, taking the entry with it. When the
// slow tool exits with 2, which would mean "error", nothing is left to report under.
TEST_F(DownloadJobs, WithoutACancelTheJobThatEndsFirstReportsForTheId) {
    downloader.start_download("tab", tools.script("slow", "out slow ready\\n\nsleep 3000\nexit 2\n"),
                              Json{{"save_path", "/d"}});
    ASSERT_TRUE(front_end.wait_for_log("slow ready"));
    downloader.start_download("tab", tools.script("quick", "exit 0\n"), Json{{"save_path", "/d"}});
    downloader.wait_for_idle();
    EXPECT_EQ(front_end.final_statuses("tab"), std::vector<std::string>{"finished"});
}

TEST_F(DownloadJobs, AQuickJobEndsWhileASlowOneRuns) {
    downloader.start_download("slow", tools.script("slow", "out ready\\n\nsleep 30000\n"), Json{{"save_path", "/d"}});
    ASSERT_TRUE(front_end.wait_for_log("ready"));
    // Were the slow tool holding the quick one's pipe, the quick job's output
    // would not end before the slow tool's 30 s are up.
    downloader.start_download("quick", tools.script("quick", "out done\\n\nexit 0\n"), Json{{"save_path", "/d"}});
    // The limit of 15 s is half of the slow tool's sleep, so a quick job that had to wait for the
    // slow one would run out of time here.
    EXPECT_EQ(front_end.wait_for_final_status("quick", 15s), "finished");
    EXPECT_TRUE(front_end.final_statuses("slow").empty());
    // Without this cancel the wait below would last until the slow tool's 30 s are over.
    downloader.cancel_download("slow");
    downloader.wait_for_idle();
}

TEST_F(DownloadJobs, ManyJobsLeaveNoProcessAndNoDescriptorBehind) {
    // The count is taken before the first job, so whatever the fixture holds open is part of the
    // baseline and only what the jobs leave behind makes a difference.
    std::size_t descriptors_before = open_descriptor_count();
    std::string script = tools.script("short", "out one line\\n\nexit 0\n");
    // The jobs are started without waiting in between, so many overlap, and a pipe end inherited
    // by another job's tool would have a chance to show.
    for (int i = 0; i < 200; ++i) downloader.start_download("job" + std::to_string(i), script, Json{{"save_path", "/d"}});
    downloader.wait_for_idle();
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(front_end.final_statuses("job" + std::to_string(i)), std::vector<std::string>{"finished"}) << i;
    EXPECT_EQ(tools.calls().size(), 200u);
    // Reaping runs as the last holder lets go; give stragglers a moment.
    for (int tries = 0; tries < 250 && !child_processes().empty(); ++tries) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(child_processes().empty());
    // One descriptor kept per job would put this 200 above the baseline. It is checked after the
    // children are gone, when the last pipes have been let go.
    EXPECT_EQ(open_descriptor_count(), descriptors_before);
}

// ---- Job ids, reports and the history ----------------------------------------

namespace {

// Every log text of the calls carries `job`, and the job's one report comes
// after its final status and its last line.
void expect_one_job(const std::vector<FrontEndCall>& calls, const std::string& job) {
    // Positions are collected and not just counts, so the order of status and report can be
    // compared. The list passed in must hold the calls of this one job only: a log line of another
    // id, or a call after the report, fails the check.
    std::vector<std::size_t> statuses, reports;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const FrontEndCall& call = calls[i];
        if (call.kind == Kind::log) {
            EXPECT_EQ(call.tab_id, job) << call.text;
        }
        if (call.is_final_status() && call.tab_id == job) statuses.push_back(i);
        if (call.kind == Kind::report && call.tab_id == job) reports.push_back(i);
    }
    // In a helper ASSERT leaves only the helper, and the calling test goes on. It is needed here
    // because the lines below read the first element of both lists.
    ASSERT_EQ(statuses.size(), 1u);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_GT(reports[0], statuses[0]);
    EXPECT_EQ(reports[0], calls.size() - 1);
    EXPECT_EQ(calls[reports[0]].record["status"], calls[statuses[0]].record["status"]);
}

}  // namespace

TEST_F(DownloadJobs, EveryLineOfAJobCarriesItsIdAndItsReportFollowsItsStatus) {
    const ScratchFolder save;
    write_bytes(save / "clip.mp4", std::string(1234, 'x'));
    struct {
        const char* what;
        std::function<void()> start;
        const char* words;
    } cases[] = {
        {"a file already there",
         [&] {
             downloader.start_download(
                 "video",
                 tools.script("there", "out [download] " + (save / "clip.mp4").string() + " has already been downloaded\\n\n"),
                 Json{{"save_path", save.path().string()}});
         },
         "Already downloaded"},
        {"a tool error",
         [&] {
             downloader.start_download("video", tools.script("fails", "out ERROR: HTTP Error 404: Not Found\\n\nexit 1\n"),
                                       Json{{"save_path", "/d"}});
         },
         "Failed: the address was not found on the site (HTTP 404): check that it is whole, or open it in a browser."},
        {"an option that is no text",
         [&] { downloader.start_download("video", WATCH, Json{{"save_path", "/d"}, {"video_format", 5}}); },
         "Failed: The option \"video_format\" must be text, but it is a number."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t before = front_end.calls().size();
        c.start();
        downloader.wait_for_idle();
        const auto all = front_end.calls();
        const std::vector<FrontEndCall> calls(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        expect_one_job(calls, "video");
        const Json& report = calls.back().record;
        EXPECT_EQ(report["words"], c.words);
        EXPECT_EQ(report["entry"], nullptr);  // no history
    }
    EXPECT_EQ(front_end.reports("video").at(0)["bytes"], 1234);
    EXPECT_EQ(front_end.reports("video").at(0)["files"], Json::array({(save / "clip.mp4").string()}));
}

// The cancel sends the status and the banner, while the report comes once the job itself has
// ended. The helper checks that the report is the very last call, so it must also follow the
// banner.
TEST_F(DownloadJobs, ACancelledJobReportsAfterTheCancelAndSaysItWasAsked) {
    downloader.start_download("video", tools.script("slow", "out ready\\n\nsleep 30000\nexit 0\n"),
                              Json{{"save_path", "/d"}});
    ASSERT_TRUE(front_end.wait_for_log("ready"));
    downloader.cancel_download("video");
    downloader.wait_for_idle();
    const auto calls = front_end.calls();
    expect_one_job(calls, "video");
    const Json report = front_end.reports("video").at(0);
    EXPECT_EQ(report["status"], "cancelled");
    // A tool that exits with 1 by itself gives the status "cancelled" as well; this field shows
    // that somebody asked for it.
    EXPECT_EQ(report["cancel_requested"], true);
    EXPECT_EQ(report["words"], "Cancelled");
}

// What yt-dlp lists after its post-processors is what was saved, whichever
// post-processor ran; a tool that lists nothing, or lists a file that is not
// there (yt-dlp without ffmpeg lists the merge it never made), leaves the
// files its lines named.
TEST_F(DownloadJobs, TheSavedFilesAreThoseYtDlpListsAfterItsPostProcessors) {
    const ScratchFolder save;
    const std::string d = save.path().string();
    for (const char* name : {"clip.webm", "a b%.mkv", "c.mkv"}) write_bytes(save / name, "media");
    const std::string download =
        "out [download] Destination: " + d + "/clip.mp4\\n\nout [download] 100% of 1.00KiB in 00:00:00\\n\n";
    const struct {
        const char* what;
        std::string script;
        Json files;
        std::string words;
    } cases[] = {
        {"a post-processor whose lines are not read",
         download + "out [FutureConverter] Converting; Destination: " + d + "/clip.webm\\n\nout Deleting original file " +
             d + "/clip.mp4 (pass -k to keep)\\n\nfinal-path " + d + "/clip.webm\n",
         Json::array({d + "/clip.webm"}), "Saved clip.webm"},
        {"a list and no lines", "final-path " + d + "/a b%.mkv\nfinal-path " + d + "/c.mkv\n",
         Json::array({d + "/a b%.mkv", d + "/c.mkv"}), "Saved 2 files"},
        {"no list", download, Json::array({d + "/clip.mp4"}), "Saved clip.mp4"},
        {"a listed file that is not there", download + "final-path " + d + "/merged.mp4\n",
         Json::array({d + "/clip.mp4"}), "Saved clip.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = front_end.reports("video").size();
        downloader.start_download("video", tools.script("listed", c.script), Json{{"save_path", d}});
        downloader.wait_for_idle();
        ASSERT_EQ(front_end.reports("video").size(), before + 1);
        const Json report = front_end.reports("video").back();
        EXPECT_EQ(report["files"], c.files);
        EXPECT_EQ(report["words"], c.words);
    }
    // A list a crash left behind goes at the next start.
    const std::filesystem::path folder = cookies.places().copies_folder.parent_path() / "final-paths";
    write_bytes(folder / "0123456789abcdef.txt", "/d/left.mp4\n");
    downloader.remove_leftover_final_paths();
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST_F(DownloadJobs, TheHistoryRecordsEachJobFromItsStartToItsEnd) {
    // The folder, the history and the downloader are declared in this order because each uses the
    // one before. They are destroyed the other way round, so the downloader goes while its history
    // still exists.
    const ScratchFolder data;
    engine::History history(data / "downloads.jsonl");
    engine::Downloader recorded(tools.bin().string(), front_end, {}, &history);
    const std::string slow = tools.script("slow", "out ready\\n\nsleep 30000\n");
    recorded.start_download("audio_playlist", slow, Json{{"save_path", "/d"}}, engine::DownloadKind::audio_playlist);
    // Once the tool has printed something the job is surely under way, so its entry must be in the
    // history by now.
    ASSERT_TRUE(front_end.wait_for_log("ready"));

    // While it runs, its entry says so.
    std::vector<Json> entries = history.entries();
    ASSERT_EQ(entries.size(), 1u);
    Json running = entries[0];
    EXPECT_EQ(running["kind"], "audio_playlist");
    EXPECT_EQ(running["tab"], "audio_playlist");
    // The address is stored just as it was given, which for these tests is the script.
    EXPECT_EQ(running["address"], slow);
    EXPECT_EQ(running["options"], (Json{{"save_path", "/d"}}));
    EXPECT_EQ(running["status"], "running");
    EXPECT_LE(running["started"].get<std::int64_t>(), engine::History::now_ms());

    recorded.cancel_download("audio_playlist");
    recorded.wait_for_idle();
    // entry() gives an optional-like result, and dereferencing it relies on the entry being there,
    // which the check of the running one has shown.
    Json ended = *history.entry(running["id"]);
    EXPECT_EQ(ended["status"], "cancelled");
    EXPECT_EQ(ended["started"], running["started"]);
    EXPECT_GE(ended["ended"].get<std::int64_t>(), running["started"].get<std::int64_t>());
    Json sent = front_end.reports("audio_playlist").at(0);
    EXPECT_EQ(sent["entry"], running["id"]);
    EXPECT_EQ(sent["replaced_entry"], nullptr);
    // The page is told which entry the report belongs to and which one it replaced. The stored
    // report leaves both out, so they are removed before the two are compared.
    sent.erase("entry");
    sent.erase("replaced_entry");
    EXPECT_EQ(ended["report"], sent);

    // The kinds of the other requests; a job cut short by the program's end
    // shows as interrupted at the next start.
    recorded.start_download("v", WATCH, Json{{"save_path", "/d"}});
    recorded.start_download("i", WATCH, Json{{"save_path", "/d"}}, engine::DownloadKind::image);
    recorded.start_profile_scrape("p", "https://x.com/alice", Json{{"save_path", "/d"}});
    recorded.wait_for_idle();
    std::vector<std::string> kinds;
    for (const Json& entry : history.entries()) kinds.push_back(entry["kind"]);
    // The jobs overlap, so the kinds are sorted and the check does not depend on the order of the
    // entries.
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<std::string>{"audio_playlist", "image", "profile", "video"}));

    // This entry is added by hand with no job behind it, which is just how a program that ended in
    // the middle of a job leaves its history.
    const std::string cut_short = history.add({{"kind", "video"}, {"status", "running"}});
    engine::mark_interrupted_downloads(history);
    EXPECT_EQ(history.entry(cut_short)->at("status"), "interrupted");
    // Only an entry still marked "running" is changed; one that has its end keeps its status.
    EXPECT_EQ(history.entry(running["id"])->at("status"), "cancelled");
}

// ---- Cancels before the tool runs, and the stop at exit -----------------------

TEST_F(DownloadJobs, ACancelAtAnyMomentAfterTheStartEndsItsJobOnceAndLeavesNoTool) {
    // The tool waits before it prints anything, so the cancels land before
    // its job's thread has started it, while it starts, and while it runs.
    const std::string script = tools.script("slow-start", "sleep 20\nout ready\\n\nsleep 30000\nexit 0\n");
    using Clock = std::chrono::steady_clock;
    // A cancel that is planned but not yet sent: when it is due and for which job.
    struct Due {
        Clock::time_point at;
        std::string id;
    };
    std::vector<Due> due;
    // Sends the cancels due up to the given moment, the earliest first. Sorting is needed because
    // the delays are random, so a job started later may be due sooner. For a time already past
    // sleep_until returns at once.
    auto cancel_due = [&](Clock::time_point until) {
        std::sort(due.begin(), due.end(), [](const Due& a, const Due& b) { return a.at < b.at; });
        while (!due.empty() && due.front().at <= until) {
            std::this_thread::sleep_until(due.front().at);
            downloader.cancel_download(due.front().id);
            due.erase(due.begin());
        }
    };
    std::mt19937 random(std::random_device{}());
    // The delays reach from 0 to 50 ms, while the tool stays silent for its first 20 ms. So
    // cancels fall on both sides of its first output.
    std::uniform_int_distribution<int> delay_us(0, 50'000);
    constexpr int jobs = 200;
    for (int i = 0; i < jobs; ++i) {
        const std::string id = "job" + std::to_string(i);
        downloader.start_download(id, script, Json{{"save_path", "/d"}});
        due.push_back({Clock::now() + std::chrono::microseconds(delay_us(random)), id});
        // Starting 200 jobs takes time of its own, so the cancels that came due meanwhile are sent
        // between the starts. Left to the end, the early ones would all land late.
        cancel_due(Clock::now());
    }
    // With the latest possible time as the limit, nothing is left over: the loop sleeps until each
    // remaining cancel is due and sends it.
    cancel_due(Clock::time_point::max());
    downloader.wait_for_idle();

    std::map<std::string, std::vector<std::string>> events;  // per job: "status:..." and "report:..."
    for (const FrontEndCall& call : front_end.calls()) {
        if (call.is_final_status()) events[call.tab_id].push_back("status:" + call.record["status"].get<std::string>());
        if (call.kind == Kind::report) events[call.tab_id].push_back("report:" + call.record["status"].get<std::string>());
    }
    // A job that sent neither a status nor a report would have no key in the map, so the number of
    // keys shows that no job went missing.
    ASSERT_EQ(events.size(), std::size_t(jobs));
    for (const auto& [id, seen] : events)
        EXPECT_EQ(seen, (std::vector<std::string>{"status:cancelled", "report:cancelled"})) << id;
    // Fewer calls than jobs is fine: a job cancelled before its thread launches the tool runs
    // none, yet must still send its status and its report.
    EXPECT_LE(tools.calls().size(), std::size_t(jobs));
    for (const Json& call : tools.calls()) EXPECT_TRUE(process_ends_within(call["pid"].get<long long>(), 5000ms));
    for (int tries = 0; tries < 250 && !child_processes().empty(); ++tries) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(child_processes().empty());
}

TEST_F(DownloadJobs, TheStopAtExitEndsEveryToolRecordsTheJobsAsStoppedAndStartsNoOther) {
    const ScratchFolder data;
    engine::History history(data / "downloads.jsonl");
    // A profile scrape waits between its phases until the stop has begun.
    std::promise<void> in_gap, go_on;
    // A shared_future can be copied into the hook, which a plain future cannot. The hook says it
    // has been reached and then holds the scrape's thread until go_on is set. It may run only
    // once, since setting in_gap a second time would throw.
    std::shared_future<void> go = go_on.get_future().share();
    engine::Downloader recorded(tools.bin().string(), front_end,
                                {.between_scrape_phases = [&in_gap, go] {
                                    in_gap.set_value();
                                    go.wait();
                                }},
                                &history);
    recorded.start_download("video", tools.script("tree", "grandchild\nout video ready\\n\nsleep 30000\n"),
                            Json{{"save_path", "/d"}});
    ASSERT_TRUE(front_end.wait_for_log("video ready"));
    // Two jobs under one id: the earlier one's entry is replaced, its tool runs on.
    recorded.start_download("tab", tools.script("first", "out first ready\\n\nsleep 30000\n"), Json{{"save_path", "/d"}});
    ASSERT_TRUE(front_end.wait_for_log("first ready"));
    recorded.start_download("tab", tools.script("second", "out second ready\\n\nsleep 30000\n"), Json{{"save_path", "/d"}});
    ASSERT_TRUE(front_end.wait_for_log("second ready"));
    recorded.start_profile_scrape("profile", tools.script("gap", "exit 0\n"), Json::object());
    // When this is ready, the photo phase is over and the scrape sits between its phases, so the
    // calls counted next are complete.
    ASSERT_EQ(in_gap.get_future().wait_for(30s), std::future_status::ready);
    const std::vector<Json> calls = tools.calls();
    ASSERT_EQ(calls.size(), 4u);  // the three downloads and the scrape's photos
    const long long grandchild = tools.grandchildren().at(0);
    // Only what is sent from here on is checked at the end, because the final calls before the
    // stop would be allowed.
    const std::size_t sent_before = front_end.calls().size();

    // The stop waits for the jobs to end, and the scrape cannot end until go_on is set further
    // down. Called directly, it would block this thread, so it runs on another.
    auto stopped = std::async(std::launch::async, [&] { return recorded.stop_all_for_exit(30s); });
    // The first tool gone shows the stop has begun; the scrape may go on.
    EXPECT_TRUE(process_ends_within(calls[0]["pid"].get<long long>(), 10'000ms));
    go_on.set_value();
    // True means that all the jobs ended within the 30 s given.
    EXPECT_TRUE(stopped.get());
    for (const Json& call : calls) EXPECT_TRUE(process_ends_within(call["pid"].get<long long>(), 5000ms));
    EXPECT_TRUE(process_ends_within(grandchild, 5000ms));
    EXPECT_EQ(tools.calls().size(), calls.size()) << "the scrape's video phase started after the stop";

    // A start after the stop runs no tool either.
    recorded.start_download("late", tools.script("late", "exit 0\n"), Json{{"save_path", "/d"}});
    recorded.wait_for_idle();
    EXPECT_EQ(tools.calls().size(), calls.size());

    const std::vector<Json> entries = history.entries();
    // The five are the video, the two jobs under "tab", the scrape and the late one. The first
    // "tab" job lost its place to the second, but its entry in the history is its own and must be
    // ended too.
    ASSERT_EQ(entries.size(), 5u);
    for (const Json& entry : entries) {
        EXPECT_EQ(entry["status"], "stopped") << entry.dump();
        EXPECT_EQ(entry["report"]["words"], "Stopped when the window closed") << entry.dump();
        EXPECT_EQ(entry["report"]["outcome"], "stopped") << entry.dump();
        EXPECT_TRUE(entry["ended"].is_number()) << entry.dump();
    }
    // The page has gone with the window: nothing final is sent to it.
    const std::vector<FrontEndCall> sent = front_end.calls();
    // Log lines may still come after the stop; only final statuses and reports may not.
    for (std::size_t i = sent_before; i < sent.size(); ++i)
        EXPECT_FALSE(sent[i].is_final_status() || sent[i].kind == Kind::report) << sent[i].tab_id;
}

TEST_F(DownloadJobs, AnotherAlreadyDownloadedRunOfTheSameDownloadLeavesOneEntry) {
    const ScratchFolder data;
    const ScratchFolder save;
    write_bytes(save / "clip.mp4", "video");
    engine::History history(data / "downloads.jsonl");
    engine::Downloader recorded(tools.bin().string(), front_end, {}, &history);
    const std::string there = tools.script(
        "there", "out [download] " + (save / "clip.mp4").string() + " has already been downloaded\\n\n");
    // The runs share one set of options and one address, because what counts as the same download
    // is decided by what was asked for.
    const Json options = {{"save_path", save.path().string()}};
    // Waiting inside the helper makes the last report under the tab the one of this run, and lets
    // each run find the entry of the one before already complete.
    auto run = [&](const std::string& tab, const std::string& url, engine::DownloadKind kind = engine::DownloadKind::video) {
        recorded.start_download(tab, url, options, kind);
        recorded.wait_for_idle();
        return front_end.reports(tab).back();
    };

    const Json first = run("video", there);
    EXPECT_EQ(first["replaced_entry"], nullptr);
    const Json second = run("video", there);
    EXPECT_EQ(second["words"], "Already downloaded");
    // The new run names the entry it took the place of. The next one names the second run's entry
    // and not the first's, since the first is gone by then.
    EXPECT_EQ(second["replaced_entry"], first["entry"]);
    const Json third = run("video", there);
    EXPECT_EQ(third["replaced_entry"], second["entry"]);
    ASSERT_EQ(history.size(), 1u);
    // The entry that stays is the newest one, so an id noted from an earlier run no longer leads
    // anywhere.
    EXPECT_EQ(history.entries()[0]["id"], third["entry"]);
    EXPECT_EQ(history.entries()[0]["report"]["words"], "Already downloaded");

    // Another kind of download of the same address is an entry of its own.
    EXPECT_EQ(run("audio", there, engine::DownloadKind::audio)["replaced_entry"], nullptr);
    EXPECT_EQ(history.size(), 2u);
}

// yt-dlp empties the cookie file it was given before it writes its jar back,
// and a job may be cancelled at any moment: each run gets a private copy,
// so the user's file never changes, and no copy outlives its job.
TEST_F(DownloadJobs, ACancelAtAnyMomentLeavesTheUsersCookieFileAndNoCopy) {
    // This local holds the file's contents and hides the fixture's member of the same name, which
    // is why the member is reached through "this" in this test.
    const std::string cookies = read_bytes(this->cookies.file());
    // The fake tool empties the cookie file it was given, waits 5 ms and empties it again, so a
    // cancel may strike before, between or after the two writes.
    const std::string job = tools.script("rewrites-cookies", "empty-cookies\nsleep 5\nempty-cookies\nsleep 200\n");
    const Json options = {{"save_path", "/downloads"}, {"cookie_file", this->cookies.file().string()}};
    const auto no_copies = [this] {
        // The folder for the copies may not exist at all, for example when no copy was ever made,
        // and that counts as holding none.
        const std::filesystem::path folder = this->cookies.places().copies_folder;
        return !std::filesystem::exists(folder) || std::filesystem::is_empty(folder);
    };
    std::mt19937 random(std::random_device{}());
    // Delays of up to 20 ms cover the time in which the copy is made, the tool starts and both
    // writes happen. The tool then sleeps for 200 ms, so the cancel comes before it would end by
    // itself.
    std::uniform_int_distribution<int> delay_us(0, 20'000);
    for (int round = 0; round < 20; ++round) {
        // Even rounds run a plain download and odd rounds a profile scrape, so each gets ten of
        // the twenty.
        if (round % 2 == 0) downloader.start_download("video", job, options);
        else downloader.start_profile_scrape("video", job, options);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        downloader.cancel_download("video");
        // A copy may exist for as long as its job does, so the folder is looked at only after the
        // job has ended.
        downloader.wait_for_idle();
        // The round is printed on failure: an even number points to the plain download, an odd one
        // to the scrape.
        ASSERT_EQ(read_bytes(this->cookies.file()), cookies) << "round " << round;
        ASSERT_TRUE(no_copies()) << "round " << round;
    }
    // A run to its end, both phases of a scrape included, leaves it too.
    downloader.start_profile_scrape("video", tools.script("ends", "empty-cookies\n"), options);
    downloader.wait_for_idle();
    EXPECT_EQ(read_bytes(this->cookies.file()), cookies);
    EXPECT_TRUE(no_copies());
    // The last scrape alone runs two tools, one for each phase. No more is required, because in
    // the rounds above a cancel may come before any tool has started.
    EXPECT_GE(tools.calls().size(), 2u);
}
