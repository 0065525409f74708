// The job report reader on the real tools' output, replayed from
// tests/fixtures/tool-output/ (made by tests/integration/tool_output_test.cpp),
// and on the lines the fixtures cannot show: cancels, floods, bad bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/jobs/job_report.hpp"
#include "scratch_folder.hpp"

using namespace tessary;
using engine::JobOutcome;
using engine::JobReport;
using engine::JobReportReader;
using engine::JobStatus;
using engine::outcome_text;
using engine::status_from_text;

namespace {

// Feeds tool output to a JobReportReader, finishes it with an end status and compares the report:
// files, title, error, known failure, advice, item counts and the sentence for the user. This
// function takes the output from a recorded log that has the status on its first line, while
// read_lines takes it from the test itself. The status is just one input: a job that ended as
// "cancelled" may still come out as partly saved or failed, depending on its lines. The last test
// asks the reader for its position between lines and does not finish it.
JobReport replay(const std::string& fixture, const std::string& image_format = "", bool cancel_requested = false) {
    std::string text = test::read_bytes(TESSARY_SOURCE_DIR "/tests/fixtures/tool-output/" + fixture + ".log");
    EXPECT_FALSE(text.empty()) << fixture;
    // The first line is the job's end status and not tool output, so it is cut off here and must
    // not reach the reader.
    std::size_t first_line_end = text.find('\n');
    std::string status = text.substr(0, first_line_end);
    // The logs name the save folder as "/SAVE", so the reader has to be given the same folder to
    // recognise the files in them.
    JobReportReader reader({"/SAVE", image_format});
    // Line by line, as the job hands them to the log.
    std::size_t start = first_line_end + 1;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // Each piece includes its line end, and a last line without one is passed on as it is:
        // "a\nb" is read as "a\n" and then "b".
        end = end == std::string::npos ? text.size() : end + 1;
        reader.read_text(std::string_view(text).substr(start, end - start));
        start = end;
    }
    // The status text must be one that status_from_text knows, since the result is used without a
    // check. A log with a misspelt first line breaks the test here.
    return reader.finish(*status_from_text(status), cancel_requested);
}

// The lines are given without line ends; one is added to each. The default job has the save folder
// alone: no image format and no cookies.
JobReport read_lines(const std::vector<std::string>& lines, const std::string& status, bool cancel_requested = false,
                     JobReportReader::Job job = {"/SAVE", ""}) {
    JobReportReader reader(job);
    for (const std::string& line : lines) reader.read_text(line + "\n");
    return reader.finish(*status_from_text(status), cancel_requested);
}

// Filled by position, so the order matters: Items{3, 2, 1} means three in all, two saved and one
// failed.
struct Items {
    int total, saved, failed;
};

// One recorded log and the whole report expected from it. An empty title or error means that the
// report's own must be empty too, not that it goes unchecked.
struct FixtureCase {
    std::string fixture;
    std::string image_format;
    std::vector<std::string> files;  // under /SAVE
    std::string title;
    std::string error;
    // Left empty for a job without items, where the report has to say so through has_items.
    std::optional<Items> items;
    std::string outcome;
    std::string words;
};

}  // namespace

TEST(JobReport, ReadsTheRealToolsOutput) {
    const std::string image = "127.0.0.1/";
    const std::string not_found = "Failed: the address was not found on the site (HTTP 404): check that it is whole, or open it in a browser.";
    const FixtureCase cases[] = {
        {"video", "", {"clip.mp4"}, "clip", "", {}, "saved", "Saved clip.mp4"},
        {"video-already-downloaded", "", {"clip.mp4"}, "clip", "", {}, "already_downloaded",
         "Already downloaded"},
        // The two parts (.f120.mp4, .faud-audio.mp4) are deleted after the merge.
        {"merged-video", "", {"show - [240p].mp4"}, "show - [240p]", "", {}, "saved", "Saved show - [240p].mp4"},
        // clip.mp4 is deleted once clip.mp3 is written.
        {"audio", "", {"clip.mp3"}, "clip", "", {}, "saved", "Saved clip.mp3"},
        // yt-dlp ends with status 1, which the host reports as "cancelled".
        {"playlist-missing-item", "", {"My List/1 - My List (1).mp4", "My List/3 - My List (3).mp4"}, "My List",
         "HTTP Error 404: File not found", Items{3, 2, 1}, "partly_saved", "Finished with errors: 2 of 3 saved"},
        {"video-not-found", "", {}, "", "HTTP Error 404: File not found", {}, "failed", not_found},
        {"image", "", {image + "photo.jpg"}, "photo", "", {}, "saved", "Saved photo.jpg"},
        {"image-converted", "png", {image + "photo.png"}, "photo", "", {}, "saved", "Saved photo.png"},
        // ffmpeg could not read it: the original stays, and it is what was saved.
        {"image-conversion-failed", "png", {image + "broken.jpg"}, "broken", "", {}, "saved", "Saved broken.jpg"},
        {"image-already-present", "", {image + "photo.jpg"}, "photo", "", {}, "already_downloaded",
         "Already downloaded"},
        {"image-not-found", "", {}, "", "404 File not found", {}, "failed", not_found},
        {"scrape", "", {"alice/Photos/photo.jpg", "alice/Videos/photo.jpg"}, "photo", "", Items{2, 2, 0}, "saved",
         "Photos: saved 1 file. Videos: saved 1 file."},
    };
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.fixture);
        JobReport report = replay(c.fixture, c.image_format);
        std::vector<std::string> files;
        for (const std::string& file : c.files) files.push_back("/SAVE/" + file);
        EXPECT_EQ(report.files, files);
        EXPECT_EQ(report.title, c.title);
        EXPECT_EQ(report.error, c.error);
        EXPECT_EQ(report.has_items, c.items.has_value());
        if (c.items) {
            EXPECT_EQ(report.items_total, c.items->total);
            EXPECT_EQ(report.items_saved, c.items->saved);
            EXPECT_EQ(report.items_failed, c.items->failed);
        }
        EXPECT_EQ(outcome_text(report.outcome), c.outcome);
        EXPECT_EQ(report.words, c.words);
    }
}

TEST(JobReport, ACancelKeepsNothingUnfinished) {
    // Cancelled by the user while the video downloads.
    JobReport report = read_lines({"[download] Destination: /SAVE/clip.mp4",
                                   "[download]  26.0% of   57.62KiB at   14.09MiB/s ETA 00:00"},
                                  "cancelled", true);
    EXPECT_TRUE(report.files.empty());
    EXPECT_EQ(report.partial_file, "/SAVE/clip.mp4.part");
    EXPECT_EQ(report.words, "Cancelled. The partial file clip.mp4.part was kept: downloading the same address into "
                            "the same folder again carries on from it.");
    EXPECT_TRUE(report.cancel_requested);
    // The host found no such file: the report no longer names one.
    report.forget_partial_file();
    EXPECT_EQ(report.partial_file, "");
    EXPECT_EQ(report.words, "Cancelled");

    // The tool died on its own mid-download, saying nothing.
    report = read_lines({"[download] Destination: /SAVE/clip.mp4"}, "cancelled");
    EXPECT_TRUE(report.files.empty());
    EXPECT_EQ(report.outcome, JobOutcome::stopped);
    EXPECT_EQ(report.words, "Stopped: the download tool ended before finishing");

    // An error cut the download short: only a ".part" is left.
    report = read_lines({"[download] Destination: /SAVE/clip.mp4", "[download]  26.0% of   57.62KiB",
                         "ERROR: unable to download video data: <urlopen error timed out>"},
                        "cancelled");
    EXPECT_TRUE(report.files.empty());
    EXPECT_EQ(report.words, "Failed: unable to download video data: <urlopen error timed out>");
}

TEST(JobReport, PlaylistItemsThatMergeKeepTheirFilesEvenWhenTheToolEndsWithStatus1) {
    // The lines of one item that is downloaded in two parts and then merged. Three file names go
    // by and both parts reach 100%, but they are deleted afterwards, so just the merged file may
    // be listed.
    auto merged_item = [](int n) {
        std::string base = "/SAVE/L/" + std::to_string(n) + " - v";
        return std::vector<std::string>{
            "[download] Downloading item " + std::to_string(n) + " of 3",
            "[download] Destination: " + base + ".f1.mp4",
            "[download] 100% of   32.86KiB in 00:00:00 at 299.86KiB/s",
            "[download] Destination: " + base + ".f2.mp4",
            "[download] 100% of   12.00KiB in 00:00:00 at 299.86KiB/s",
            "[Merger] Merging formats into \"" + base + ".mp4\"",
            "Deleting original file " + base + ".f1.mp4 (pass -k to keep)",
            "Deleting original file " + base + ".f2.mp4 (pass -k to keep)",
        };
    };
    std::vector<std::string> lines = {"[download] Downloading playlist: L"};
    for (const std::string& line : merged_item(1)) lines.push_back(line);
    // Item 2 fails before it names a file. Its error must not take away the files of item 1 or
    // stop item 3 from being counted.
    lines.push_back("[download] Downloading item 2 of 3");
    lines.push_back("ERROR: [generic] v2: Requested format is not available. Use --list-formats for a list of available formats");
    for (const std::string& line : merged_item(3)) lines.push_back(line);
    JobReport report = read_lines(lines, "cancelled");
    // Six parts and merged files were named in all, three for each good item; one for each is
    // left.
    EXPECT_EQ(report.files, (std::vector<std::string>{"/SAVE/L/1 - v.mp4", "/SAVE/L/3 - v.mp4"}));
    // The "[generic] v2: " in front and the hint about --list-formats behind are both cut, leaving
    // the reason alone.
    EXPECT_EQ(report.error, "Requested format is not available");
    EXPECT_EQ(report.words, "Finished with errors: 2 of 3 saved");
}

TEST(JobReport, TheEnginesOwnErrorIsTheFailure) {
    JobReport report = read_lines({"[Engine] Starting download for video...",
                                   "[ERROR] cannot start /tools/yt-dlp: No such file or directory"},
                                  "error");
    // The engine marks its errors with "[ERROR]" in brackets, while yt-dlp writes "ERROR:". The
    // reader takes both as the reason but treats them differently, as the next case shows.
    EXPECT_EQ(report.words, "Failed: cannot start /tools/yt-dlp: No such file or directory");
    // Its words are not a tool's, even when a tool's failure has the same.
    report = read_lines({"[ERROR] cannot start /tools/yt-dlp: Permission denied"}, "error");
    EXPECT_EQ(report.words, "Failed: cannot start /tools/yt-dlp: Permission denied");
    // "Permission denied" from a tool can be a known failure with its own words and next step. In
    // the engine's line it is not looked up, so there is no failure record and the text stands as
    // it is.
    EXPECT_FALSE(report.failure);
}

TEST(JobReport, BoundedWhateverTheToolPrints) {
    // One reader takes all of the input below, so each kind of excess must leave it able to read
    // the next.
    JobReportReader reader({"/SAVE", ""});
    // Megabytes without a line end, and an error line of megabytes.
    reader.read_text(std::string(8 << 20, 'x'));
    // The 8 MiB before this never ended their line, yet the error that follows has to be
    // recognised; the size checked below can only come from it.
    reader.read_text("ERROR: " + std::string(4 << 20, 'e') + "\n");
    // Invalid UTF-8 in a playlist title and a file name.
    reader.read_text("[download] Downloading playlist: Bad \xff\xfe title\n");
    // The first of the two bytes opens a two-byte character, but the second is an ordinary "(". So
    // just the first is replaced, and the bracket stays in the name.
    reader.read_text("/SAVE/bad \xc3\x28.jpg\n");
    // A "path" longer than any file name.
    reader.read_text("/SAVE/" + std::string(5000, 'p') + "\n");
    // Thousands of files.
    for (int i = 0; i < 3000; ++i) reader.read_text("/SAVE/img" + std::to_string(i) + ".jpg\n");
    JobReport report = reader.finish(JobStatus::finished, false);

    // A text over the limit is cut to max_text_bytes and then gets an ellipsis, so the result is
    // longer than the limit by the bytes of that one character.
    EXPECT_EQ(report.error.size(), JobReport::max_text_bytes + std::string("\u2026").size());
    // Each of the two bad bytes gets a replacement character of its own.
    EXPECT_EQ(report.title, "Bad \uFFFD\uFFFD title");
    EXPECT_EQ(report.files.size(), JobReport::max_files);
    EXPECT_EQ(report.files[0], "/SAVE/bad \uFFFD(.jpg");
    // 3001 is the file with the bad byte and the 3000 numbered ones. The path of 5000 letters is
    // not counted at all, neither as listed nor as left out.
    EXPECT_EQ(report.files_not_listed, 3001 - JobReport::max_files);
    // The sentence counts the files that the list had no room for, so it does not depend on
    // max_files.
    EXPECT_EQ(report.words, "Saved 3001 files");
    // Title and file name both arrived with invalid UTF-8; this checks that what is stored in the
    // report can be written out as JSON.
    EXPECT_NO_THROW(report.to_json().dump());
}

// The failures the tab words for the user, from the real tools' output: the
// words with their next step, and the tool's own words kept in `error`.
TEST(JobReport, KnownFailuresFromTheRealTools) {
    const std::string unreadable_address =
        "Failed: this address holds nothing the download tool can read. "
        "Check the address, or use the Images tab for pictures.";
    const std::string no_pictures =
        "Failed: the image tool does not know this site. "
        "For videos, use the Video tab; pictures of a site it does not know can be saved from a browser.";
    const std::string site_not_found =
        "Failed: the site could not be found (no network connection, or a mistake in the address). "
        "Check your connection and the address, and try again.";
    const std::string no_connection =
        "Failed: the site could not be reached. Check your connection and the address, and try again later.";
    const std::string file_in_the_way =
        "Failed: a file stands where the save folder (or a folder in it) should be. "
        "Choose another save folder, or move that file away.";
    const struct {
        std::string fixture;
        std::string kind;
        std::string error;  // the start of it, where it goes on with addresses of the moment
        std::string words;
    } cases[] = {
        {"failure-unsupported-video", "unsupported_address", "Unsupported URL: http://127.0.0.1:PORT/page.html",
         unreadable_address},
        {"failure-unsupported-image", "unsupported_address", "Unsupported URL 'http://127.0.0.1:PORT/page.html'",
         no_pictures},
        {"failure-site-not-found", "site_not_found",
         "Unable to download webpage: <urlopen error [Errno -2] Name or service not known>", site_not_found},
        {"failure-no-connection", "no_connection",
         "HTTPConnectionPool(host='127.0.0.1', port=1): Max retries exceeded", no_connection},
        {"failure-file-in-the-way-video", "file_in_the_way",
         "unable to create directory [Errno 17] File exists: '/SAVE/blocker'", file_in_the_way},
        {"failure-file-in-the-way-image", "file_in_the_way",
         "NotADirectoryError: [Errno 20] Not a directory: '/SAVE/blocker/", file_in_the_way},
        {"failure-format-not-available", "format_not_available", "Requested format is not available",
         "Failed: the chosen quality or format is not offered for this media. "
         "Choose another resolution, or \"Best available\"."},
        {"failure-removed", "removed", "HTTP Error 410: Gone",
         "Failed: this media is no longer available: it has been removed. "
         "Check the address; there is nothing to download there now."},
        {"failure-sign-in", "sign_in_needed", "HTTP Error 401: Unauthorized",
         "Failed: the site wants you signed in: Sign in to a site…"},
        {"failure-access-denied", "access_denied", "403 Forbidden",
         "Failed: the site refused access to this media. If it needs signing in, use Sign in to a site…; "
         "otherwise try again later."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        JobReport report = replay(c.fixture);
        EXPECT_EQ(report.outcome, JobOutcome::failed);
        ASSERT_TRUE(report.failure);
        EXPECT_EQ(report.failure->kind, c.kind);
        EXPECT_EQ(report.words, c.words);
        EXPECT_EQ(report.error.substr(0, c.error.size()), c.error);
        const Json json = report.to_json();
        EXPECT_EQ(json["failure"]["kind"], c.kind);
        EXPECT_EQ(json["failure"]["words"].get<std::string>() + " " + json["failure"]["next_step"].get<std::string>(),
                  c.words);
    }

    // yt-dlp 2023.03.04 says so on an [info] line and saves the video.
    JobReport report = replay("video-no-subtitles");
    EXPECT_EQ(report.outcome, JobOutcome::saved);
    EXPECT_TRUE(report.no_subtitles);
    EXPECT_EQ(report.words, "Saved clip.mp4. No subtitles were found in the chosen languages.");
}

// Cookies that were given and refused have run out: the user signs in again.
TEST(JobReport, ARefusalWithCookiesGivenAsksForASignIn) {
    // The same line is read twice below, so the cookies are the one thing that can explain the
    // different result.
    const std::string line = "ERROR: [generic] None: Unable to download webpage: HTTP Error 403: Forbidden";
    // The default job leaves the cookie field out, and a 403 then means that access was refused.
    // value() throws if there is no failure at all, which fails the test with a clear cause.
    EXPECT_EQ(read_lines({line}, "error").failure.value().kind, "access_denied");
    // The third field of the job says that cookies were given. The very same 403 now asks the user
    // to sign in again.
    const JobReport with_cookies = read_lines({line}, "error", false, {"/SAVE", "", true});
    ASSERT_TRUE(with_cookies.failure);
    EXPECT_EQ(with_cookies.failure->kind, "sign_in_needed");
    EXPECT_EQ(with_cookies.words, "Failed: the site wants you signed in: Sign in to a site…");
}

// The failure messages real sites give, which no local server can make the
// tools print: a short line of each, as the tools word it.
TEST(JobReport, KnownFailuresFromTheToolsMessageTexts) {
    // Some lines hold the wording of more than one kind, so the order in which kinds are tried
    // matters. "Private video. Sign in if you've been granted access" contains "Sign in" but must
    // come out as private, and not as sign_in_needed.
    const struct {
        std::string line;
        std::string kind;
    } cases[] = {
        {"ERROR: [youtube] abc: Sign in to confirm your age. This video may be inappropriate for some users.",
         "sign_in_needed"},
        {"ERROR: [youtube] abc: Sign in to confirm you’re not a bot", "sign_in_needed"},
        {"ERROR: [instagram] abc: Login required to access this post", "sign_in_needed"},
        {"[instagram][error] HttpError: '401 Unauthorized' for 'https://www.instagram.com/api/'", "sign_in_needed"},
        {"ERROR: [youtube] abc: Private video. Sign in if you've been granted access to this video", "private"},
        {"ERROR: [vimeo] 123: This video is private", "private"},
        {"ERROR: [youtube] abc: Video unavailable", "removed"},
        {"ERROR: [youtube] abc: Video unavailable. This video has been removed by the uploader", "removed"},
        {"ERROR: [generic] None: Unable to download webpage: HTTP Error 403: Forbidden", "access_denied"},
        {"ERROR: [generic] None: Unable to download webpage: <urlopen error [Errno -3] Temporary failure in name "
         "resolution> (caused by URLError(gaierror(-3, 'Temporary failure in name resolution')))",
         "site_not_found"},
        {"ERROR: unable to download video data: Could not resolve host: example.com", "site_not_found"},
        {"ERROR: [generic] None: Unable to download webpage: <urlopen error [Errno 101] Network is unreachable>",
         "no_connection"},
        {"ERROR: unable to write data: [Errno 28] No space left on device", "disk_full"},
        {"ERROR: unable to open for writing: [Errno 13] Permission denied: '/SAVE/clip.mp4.part'",
         "folder_not_writable"},
        {"ERROR: unable to create directory [Errno 30] Read-only file system: '/SAVE'", "folder_not_writable"},
        {"[download][warning] OSError: [Errno 28] No space left on device", "disk_full"},
        {"[gallery-dl][error] No suitable extractor found for 'http://example.com/'", "unsupported_address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // A warning cannot be the failure by itself. For gallery-dl the warning has the reason and
        // the error line after it says just that a file failed, so both are needed to arrive at
        // disk_full.
        std::vector<std::string> lines = {c.line};
        // gallery-dl names its reason on a warning, then fails the file.
        if (c.line.starts_with("[download][warning]")) lines.push_back("[download][error] Failed to download x.jpg");
        JobReport report = read_lines(lines, "error");
        EXPECT_EQ(report.outcome, JobOutcome::failed);
        ASSERT_TRUE(report.failure);
        EXPECT_EQ(report.failure->kind, c.kind);
        // The expected words are built from the failure's own halves, so this table checks which
        // kind is chosen and leaves the exact wording to the fixture test above.
        EXPECT_EQ(report.words, report.failure->words + " " + report.failure->next_step);
    }
}

// Keeps the report's order and any repeats, so comparing the result with a list also shows a note
// that was given twice or one too many.
std::vector<std::string> advice_kinds(const JobReport& report) {
    std::vector<std::string> kinds;
    for (const engine::Advice& note : report.advice) kinds.push_back(note.kind);
    return kinds;
}

// These next steps appear in two places: at the end of a failure's words, and as next_step of a
// note under a job that went on.
const std::string get_ffmpeg = "Get ffmpeg from the Tools panel.";
const std::string install_deno = "Install deno from the Tools panel.";
const std::string update_ytdlp = "Update yt-dlp from the Tools panel.";

// A missing ffmpeg or JavaScript runtime and an old yt-dlp, as the tools
// report them: the failure they explain, or a note under a job that went on.
// ffmpeg-missing-* are Debian's tools run without ffmpeg; the others are
// current yt-dlp's lines, written by hand.
TEST(JobReport, MissingAndOldToolsFromTheToolsOutput) {
    // In these cases the cause of a failure is not repeated as advice. When ffmpeg is missing for
    // audio, the job fails and the advice is empty; when a merge is skipped, the parts are saved
    // and the same cause is a note.
    const struct {
        std::string fixture;
        std::string image_format;
        std::string outcome;
        std::string words;
        std::string error;  // its start
        // The kinds of the notes in order. Where the job failed, a note about something else may
        // remain, such as the old yt-dlp beside the missing JavaScript runtime.
        std::vector<std::string> advice;
    } cases[] = {
        // Debian's yt-dlp only warns and saves the parts.
        {"ffmpeg-missing-merge", "", "saved", "Saved 2 files", "", {"ffmpeg_missing"}},
        {"ffmpeg-missing-audio", "", "failed",
         "Failed: ffmpeg is needed to convert the download. " + get_ffmpeg,
         "Postprocessing: ffprobe and ffmpeg not found", {}},
        // The shell's "ffmpeg: not found": the original is what was saved.
        {"ffmpeg-missing-image-conversion", "png", "saved", "Saved photo.jpg", "", {"ffmpeg_missing"}},
        // The site seemed to have no such format; the warnings say why. The
        // age warning before them is a note, never the failure.
        {"js-runtime-missing-failed", "", "failed",
         "Failed: yt-dlp found no JavaScript runtime, which this site needs. " + install_deno,
         "Requested format is not available", {"ytdlp_outdated"}},
        {"js-runtime-missing-saved", "", "saved", "Saved A clip - [360p].mp4", "", {"no_js_runtime"}},
        {"ytdlp-outdated", "", "saved", "Saved clip.mp4", "", {"ytdlp_outdated"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        JobReport report = replay(c.fixture, c.image_format);
        EXPECT_EQ(outcome_text(report.outcome), c.outcome);
        EXPECT_EQ(report.words, c.words);
        // An empty expected error would match any text here, as every string starts with an empty
        // one. The next line closes that gap by checking that the report has an error exactly when
        // one is expected.
        EXPECT_EQ(report.error.substr(0, c.error.size()), c.error);
        EXPECT_EQ(report.error.empty(), c.error.empty()) << report.error;
        EXPECT_EQ(advice_kinds(report), c.advice);
        const Json json = report.to_json();
        // An assert, so that the loop below does not index past the end of a shorter list.
        ASSERT_EQ(json["advice"].size(), c.advice.size());
        for (std::size_t i = 0; i < c.advice.size(); ++i) {
            EXPECT_EQ(json["advice"][i]["kind"], c.advice[i]);
            // The exact wording of a note is not fixed here; it just must not be empty.
            EXPECT_FALSE(json["advice"][i]["words"].get<std::string>().empty());
        }
    }
    // The table compares kinds alone, so the next step of each kind of note is checked once here.
    // at() throws on an empty list instead of reading past it.
    EXPECT_EQ(replay("ffmpeg-missing-merge").advice.at(0).next_step, get_ffmpeg);
    EXPECT_EQ(replay("js-runtime-missing-saved").advice.at(0).next_step, install_deno);
    EXPECT_EQ(replay("ytdlp-outdated").advice.at(0).next_step, update_ytdlp);
}

// The same causes in the other words the tools use for them, and where
// they must not count.
TEST(JobReport, MissingToolsInEveryWordingAndOnlyInComplaints) {
    // A destination line and its 100% line together make clip.mp4 a saved file, so the cases that
    // use both end as saved.
    const std::string saved = "[download] Destination: /SAVE/clip.mp4";
    const std::string done = "[download] 100% of   57.62KiB in 00:00:00 at 1.96MiB/s";
    // Used with different errors below. A 403 or an unknown error after it is blamed on the
    // missing runtime, but a network failure has a cause of its own and leaves the runtime as a
    // note.
    const std::string no_runtime = "WARNING: [youtube] No supported JavaScript runtime could be found.";
    // Each case gives either a failure or notes, as one cause must not appear as both. The last
    // case has the same words in a file name, in a line that is not a warning and in a warning
    // without a number of days, and none of them may count.
    const struct {
        std::string what;
        std::vector<std::string> lines;
        std::string status;
        // Compared with the kind of the report's failure, or with "" when it has none.
        std::string failure;  // its kind, or "" for none
        std::vector<std::string> advice;
    } cases[] = {
        {"yt-dlp's repair after an HLS download",
         {saved, done, "WARNING: clip: Possible MPEG-TS in MP4 container or malformed AAC timestamps. Install ffmpeg to fix this automatically"},
         "finished", "", {"ffmpeg_missing"}},
        {"a merge refused with --abort-on-error",
         {"ERROR: You have requested merging of multiple formats but ffmpeg is not installed. Aborting due to --abort-on-error"},
         "cancelled", "ffmpeg_missing", {}},
        {"bash as sh", {"/SAVE/a.jpg", "/bin/sh: line 1: ffmpeg: command not found"}, "finished", "", {"ffmpeg_missing"}},
        {"cmd", {"/SAVE/a.jpg", "'ffmpeg' is not recognized as an internal or external command,"}, "finished", "",
         {"ffmpeg_missing"}},
        {"gallery-dl's animations",
         {"/SAVE/a.zip", "[postprocessor.ugoira][error] Unable to invoke FFmpeg (FileNotFoundError: [Errno 2] No such file or directory: 'ffmpeg')"},
         "finished", "", {"ffmpeg_missing"}},
        {"several ffmpeg warnings make one note",
         {"WARNING: You have requested merging of multiple formats but ffmpeg is not installed. The formats won't be merged",
          saved, done, "WARNING: x: Possible MPEG-TS in MP4 container. Install ffmpeg to fix this automatically"},
         "finished", "", {"ffmpeg_missing"}},
        {"the site refused: the missing runtime is why",
         {no_runtime, "ERROR: unable to download video data: HTTP Error 403: Forbidden"}, "cancelled", "no_js_runtime", {}},
        {"an error the table does not know", {no_runtime, "ERROR: [youtube] abc: Some new failure"}, "cancelled",
         "no_js_runtime", {}},
        {"no network: that stays the failure, the runtime a note",
         {no_runtime, "ERROR: [youtube] abc: Unable to download webpage: <urlopen error [Errno -3] Temporary failure in name resolution>"},
         "cancelled", "site_not_found", {"no_js_runtime"}},
        {"in other words", {"WARNING: [youtube] abc: Ensure you have a supported JavaScript runtime and challenge solver script distribution installed", saved, done},
         "finished", "", {"no_js_runtime"}},
        {"the age in other words", {"WARNING: You are using an outdated version of yt-dlp", saved, done}, "finished", "",
         {"ytdlp_outdated"}},
        {"only the age: the tool stopped, it did not fail on it",
         {"WARNING: Your yt-dlp version is older than 90 days!"}, "cancelled", "", {"ytdlp_outdated"}},
        {"file names and other lines are no complaint",
         {"[download] Destination: /SAVE/No supported JavaScript runtime. ffmpeg not found. Please install.mp4", done,
          "[youtube] abc: yt-dlp is older than 90 days", "WARNING: yt-dlp is older than you think"},
         "finished", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JobReport report = read_lines(c.lines, c.status);
        EXPECT_EQ(report.failure ? report.failure->kind : "", c.failure) << report.words;
        EXPECT_EQ(advice_kinds(report), c.advice);
        // Without a known failure these jobs must not be called failed, but they may be saved or
        // merely stopped, like the one that has nothing but a warning about its age.
        if (report.failure) EXPECT_EQ(report.outcome, JobOutcome::failed);
        else EXPECT_NE(report.outcome, JobOutcome::failed) << report.words;
    }
}

TEST(JobReport, TheLastErrorIsTheErrorEvenWhenAWarningFollows) {
    JobReport report = read_lines({"ERROR: [generic] x: First failure", "ERROR: [generic] x: Video unavailable",
                                   "WARNING: Your yt-dlp version (stable@2025.11.12) is older than 90 days!",
                                   "WARNING: [generic] Falling back on generic information extractor"},
                                  "cancelled");
    // The second of the two errors wins, and neither of the warnings after it takes its place.
    EXPECT_EQ(report.error, "Video unavailable");
    ASSERT_TRUE(report.failure);
    EXPECT_EQ(report.failure->kind, "removed");
    // The old version gives a note. The warning about falling back is not about a tool and gives
    // none.
    EXPECT_EQ(advice_kinds(report), std::vector<std::string>{"ytdlp_outdated"});
    // The engine's own error is never a missing tool's.
    report = read_lines({"WARNING: [youtube] No supported JavaScript runtime could be found.",
                         "[ERROR] The save folder is gone"},
                        "error");
    // After the same warning, an unknown error from yt-dlp is blamed on the missing runtime. The
    // engine's own error is not: it keeps its words, and the runtime becomes a note.
    EXPECT_EQ(report.words, "Failed: The save folder is gone");
    EXPECT_EQ(advice_kinds(report), std::vector<std::string>{"no_js_runtime"});
}

TEST(JobReport, AFolderPartThatCameOutEmptyLeavesNoDoubledSeparator) {
    // A single video given to a playlist tab: the template's playlist folder
    // is empty, and yt-dlp names the file "/SAVE//clip.mp4".
    JobReport report = read_lines({"[download] Destination: /SAVE//clip.mp4",
                                   "[download] 100% of   57.62KiB in 00:00:00 at 1.96MiB/s"},
                                  "finished");
    // The doubled separator is folded into one, so the path is the same as if the template had no
    // folder part.
    EXPECT_EQ(report.files, std::vector<std::string>{"/SAVE/clip.mp4"});
    // A path that begins with a pair (a network path on Windows) keeps it.
    report = read_lines({"[download] Destination: //server/share//clip.mp4",
                         "[download] 100% of   57.62KiB in 00:00:00 at 1.96MiB/s"},
                        "finished");
    // Just the pair at the very start is kept; the one between the share and the file name is
    // folded as before.
    EXPECT_EQ(report.files, std::vector<std::string>{"//server/share/clip.mp4"});
}

TEST(JobReport, AWarningIsNeverTheFailureAndUnknownErrorsKeepTheToolsWords) {
    // Saved despite warnings that name known failures.
    JobReport report = read_lines({"WARNING: [youtube] Unable to download webpage: HTTP Error 403: Forbidden",
                                   "WARNING: unable to create directory [Errno 13] Permission denied",
                                   "[download] Destination: /SAVE/clip.mp4",
                                   "[download] 100% of   57.62KiB in 00:00:00 at 1.96MiB/s"},
                                  "finished");
    // Both warnings hold text that would be a known failure in an error line. Since the file was
    // saved and no error followed, they leave no trace in the words.
    EXPECT_EQ(report.words, "Saved clip.mp4");
    EXPECT_FALSE(report.failure);
    // Warnings and no error: the tool stopped without saying why.
    report = read_lines({"WARNING: Video unavailable"}, "cancelled");
    // Stopped and not failed: "Video unavailable" is a known reason, but here it came in a
    // warning.
    EXPECT_EQ(report.outcome, JobOutcome::stopped);
    EXPECT_FALSE(report.failure);
    // An error outside the table.
    report = read_lines({"ERROR: [generic] x: Some new failure of the tool"}, "cancelled");
    // The tool's words are used without the "[generic] x: " in front of them, and no next step is
    // added because none is known.
    EXPECT_EQ(report.words, "Failed: Some new failure of the tool");
    EXPECT_FALSE(report.failure);
    EXPECT_TRUE(report.to_json()["failure"].is_null());
}

TEST(JobReport, FailedItemsAreListedUpToTheirBound) {
    std::vector<std::string> lines = {"[download] Downloading playlist: Big"};
    const int total = static_cast<int>(JobReport::max_failed_items) + 20;
    for (int n = 1; n <= total; ++n) {
        lines.push_back("[download] Downloading item " + std::to_string(n) + " of " + std::to_string(total));
        lines.push_back("[youtube] Extracting URL: https://www.youtube.com/watch?v=id" + std::to_string(n));
        if (n == 1) {
            lines.push_back("[download] Destination: /SAVE/Big/1 - First.mp4");
            lines.push_back("[download] 100% of   57.62KiB in 00:00:00 at 1.96MiB/s");
        } else if (n == 2) {
            lines.push_back("[download] Destination: /SAVE/Big/2 - Second.mp4");
            lines.push_back("ERROR: unable to download video data: HTTP Error 403: Forbidden");
        } else {
            lines.push_back("ERROR: [youtube] id" + std::to_string(n) + ": Video unavailable");
        }
    }
    JobReport report = read_lines(lines, "cancelled");
    EXPECT_EQ(report.words, "Finished with errors: 1 of " + std::to_string(total) + " saved");
    EXPECT_FALSE(report.failure) << "a partly saved job keeps its words";
    ASSERT_EQ(report.failed_items.size(), JobReport::max_failed_items);
    EXPECT_EQ(report.failed_items_not_listed, 19u);
    EXPECT_EQ(report.failed_items[0].item, 2);
    EXPECT_EQ(report.failed_items[0].title, "2 - Second");
    EXPECT_EQ(report.failed_items[0].address, "https://www.youtube.com/watch?v=id2");
    EXPECT_EQ(report.failed_items[0].error, "HTTP Error 403: Forbidden");
    EXPECT_EQ(report.failed_items[1].item, 3);
    EXPECT_EQ(report.failed_items[1].title, "");
    EXPECT_EQ(report.failed_items[1].error, "Video unavailable");
    Json json = report.to_json();
    EXPECT_EQ(json["failed_items"][0], (Json{{"item", 2}, {"title", "2 - Second"},
                                             {"address", "https://www.youtube.com/watch?v=id2"},
                                             {"error", "HTTP Error 403: Forbidden"}}));
    EXPECT_EQ(json["failed_items"][1], (Json{{"item", 3}, {"address", "https://www.youtube.com/watch?v=id3"},
                                             {"error", "Video unavailable"}}));
    EXPECT_EQ(json["failed_items_not_listed"], 19);

    // A scrape: gallery-dl's file that failed, and yt-dlp's one video.
    report = read_lines({"[Engine] Phase 1 - Scraping photos...", "/SAVE/a/Photos/p.jpg",
                         "[downloader.http][warning] '404 Not Found' for 'http://x/q.jpg'",
                         "[download][error] Failed to download q.jpg", "[Engine] Phase 2 - Scraping videos...",
                         "ERROR: [x] v1: Video unavailable"},
                        "finished");
    EXPECT_EQ(report.words,
              "Photos: saved 1 file; 1 failed. Videos: failed: this media is no longer available: it has been removed.");
    ASSERT_EQ(report.failed_items.size(), 2u);
    EXPECT_EQ(report.failed_items[0].item, 2);
    EXPECT_EQ(report.failed_items[0].title, "q.jpg");
    EXPECT_EQ(report.failed_items[0].error, "404 Not Found");
    EXPECT_EQ(report.failed_items[1].item, 3);
    EXPECT_EQ(report.failed_items[1].error, "Video unavailable");
}

// A scrape says what each of its phases did, a phase that failed as a
// download of its own would say it.
TEST(JobReport, AScrapeSaysWhatEachPhaseDid) {
    const std::string photos = "[Engine] Phase 1 - Scraping photos...";
    const std::string videos = "[Engine] Phase 2 - Scraping videos...";
    const struct {
        const char* what;
        std::vector<std::string> lines;
        const char* words;
    } cases[] = {
        {"photos of a site the image tool does not know",
         {photos, "[gallery-dl][error] Unsupported URL 'http://x.com/alice'", videos,
          "[download] Destination: /SAVE/a/Videos/v1.mp4", "[download] 100% of 1.00KiB in 00:00:00",
          "[download] Destination: /SAVE/a/Videos/v2.mp4", "[download] 100% of 1.00KiB in 00:00:00"},
         "Photos: failed: the image tool does not know this site. Videos: saved 2 files."},
        {"nothing in either", {photos, videos}, "Photos: nothing found. Videos: nothing found."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const JobReport report = read_lines(c.lines, "finished");
        EXPECT_EQ(report.words, c.words);
    }
    const Json json = read_lines(cases[0].lines, "finished").to_json();
    EXPECT_EQ(json["phases"], (Json::array({{{"name", "photos"}, {"saved", 0}, {"failed", 0},
                                             {"error", "the image tool does not know this site."}},
                                            {{"name", "videos"}, {"saved", 2}, {"failed", 0}, {"error", ""}}})));
}

TEST(JobReport, JsonHoldsEveryField) {
    JobReport report = replay("playlist-missing-item");
    Json json = report.to_json();
    EXPECT_EQ(json["items"], (Json{{"total", 3}, {"saved", 2}, {"failed", 1}}));
    EXPECT_EQ(json["files"].size(), 2u);
    // The status is what the host reported and the outcome is what the reader made of it; both are
    // stored, and here they differ.
    EXPECT_EQ(json["status"], "cancelled");
    EXPECT_EQ(json["outcome"], "partly_saved");
    EXPECT_EQ(json["words"], "Finished with errors: 2 of 3 saved");
    // This log gives neither a title nor an address for the missing item, so just its number and
    // its error are stored.
    EXPECT_EQ(json["failed_items"], (Json::array({{{"item", 2}, {"error", "HTTP Error 404: File not found"}}})));
    EXPECT_EQ(json["failed_items_not_listed"], 0);
    // The job has an error text but is partly saved, so there is no failure to describe.
    EXPECT_TRUE(json["failure"].is_null());
    EXPECT_EQ(json["no_subtitles"], false);
    EXPECT_EQ(json["advice"], Json::array());
    // A single video has no items, which is stored as null and not as counts of zero. The list of
    // failed items is an empty array in the same case.
    EXPECT_TRUE(replay("video").to_json()["items"].is_null());
    EXPECT_EQ(replay("video").to_json()["failed_items"], Json::array());
}

// Where a job is, as its lines go by: what the page shows beside the bar.
TEST(JobReportReader, TellsWhereTheJobIs) {
    JobReportReader reader({"/SAVE", ""});
    // Reads one line and puts the position into one text: the phase and its name, the item and the
    // number of items, then the title. The reader is shared, so each result also depends on the
    // lines before it.
    auto after = [&](const std::string& line) {
        reader.read_text(line + "\n");
        engine::JobPosition at = reader.position();
        return std::to_string(at.step.phase) + " " + at.phase_name + " " + std::to_string(at.step.item) + "/" +
               std::to_string(at.step.items) + " " + at.title;
    };
    // No phase has begun, so its number is 0 and its name is empty; that is why two spaces follow
    // each other.
    EXPECT_EQ(after("[Engine] Starting full profile scrape for profile..."), "0  0/0 ");
    EXPECT_EQ(after("[Engine] Phase 1 - Scraping photos..."), "1 photos 0/0 ");
    // A saved file gives the title, without its folder and extension.
    EXPECT_EQ(after("/SAVE/alice/Photos/p.jpg"), "1 photos 0/0 p");
    // The spaces after the dots must not become part of the name. The title from the photo phase
    // stays until something replaces it.
    EXPECT_EQ(after("[Engine] Phase 2 - Scraping videos...  "), "2 videos 0/0 p");
    EXPECT_EQ(after("[download] Downloading playlist: Clips"), "2 videos 0/0 Clips");
    // "video 1 of 2" and "item 2 of 2" are two wordings of the same line, and both move the item
    // on.
    EXPECT_EQ(after("[download] Downloading video 1 of 2"), "2 videos 1/2 Clips");
    // A progress line changes nothing in the position.
    EXPECT_EQ(after("[download]  50.0% of 1MiB at 1MiB/s ETA 00:01"), "2 videos 1/2 Clips");
    EXPECT_EQ(after("[download] Downloading item 2 of 2"), "2 videos 2/2 Clips");
    EXPECT_EQ(after("[download] Downloading item x of 2"), "2 videos 2/2 Clips") << "no number: no new item";
    // The name is found without the dots at the end as well. The item counts go back to 0, while
    // the title stays.
    EXPECT_EQ(after("[Engine] Phase 3 - Scraping more"), "3 more 0/0 Clips") << "a new phase leaves the items behind";
}
