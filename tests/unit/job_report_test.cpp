// The job report reader on the real tools' output, replayed from
// tests/fixtures/tool-output/ (made by tests/integration/tool_output_test.cpp),
// and on the lines the fixtures cannot show: cancels, floods, bad bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/job_report.hpp"
#include "scratch_folder.hpp"

using namespace tessary;
using engine::JobReport;
using engine::JobReportReader;

namespace {

JobReport replay(const std::string& fixture, const std::string& image_format = "", bool cancel_requested = false) {
    std::string text = test::read_bytes(TESSARY_SOURCE_DIR "/tests/fixtures/tool-output/" + fixture + ".log");
    EXPECT_FALSE(text.empty()) << fixture;
    std::size_t first_line_end = text.find('\n');
    std::string status = text.substr(0, first_line_end);
    JobReportReader reader({"/SAVE", image_format});
    // Line by line, as the job hands them to the log.
    std::size_t start = first_line_end + 1;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        reader.read_text(std::string_view(text).substr(start, end - start));
        start = end;
    }
    return reader.finish(status, cancel_requested);
}

JobReport read_lines(const std::vector<std::string>& lines, const std::string& status, bool cancel_requested = false,
                     JobReportReader::Job job = {"/SAVE", ""}) {
    JobReportReader reader(job);
    for (const std::string& line : lines) reader.read_text(line + "\n");
    return reader.finish(status, cancel_requested);
}

struct Items {
    int total, saved, failed;
};

struct FixtureCase {
    std::string fixture;
    std::string image_format;
    std::vector<std::string> files;  // under /SAVE
    std::string title;
    std::string error;
    std::optional<Items> items;
    std::string outcome;
    std::string words;
};

}  // namespace

TEST(JobReport, ReadsTheRealToolsOutput) {
    const std::string image = "127.0.0.1/";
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
        {"video-not-found", "", {}, "", "HTTP Error 404: File not found", {}, "failed",
         "Failed: HTTP Error 404: File not found"},
        {"image", "", {image + "photo.jpg"}, "photo", "", {}, "saved", "Saved photo.jpg"},
        {"image-converted", "png", {image + "photo.png"}, "photo", "", {}, "saved", "Saved photo.png"},
        // ffmpeg could not read it: the original stays, and it is what was saved.
        {"image-conversion-failed", "png", {image + "broken.jpg"}, "broken", "", {}, "saved", "Saved broken.jpg"},
        {"image-already-present", "", {image + "photo.jpg"}, "photo", "", {}, "already_downloaded",
         "Already downloaded"},
        {"image-not-found", "", {}, "", "404 File not found", {}, "failed", "Failed: 404 File not found"},
        {"scrape", "", {"alice/Photos/photo.jpg", "alice/Videos/photo.jpg"}, "photo", "", Items{2, 2, 0}, "saved",
         "Saved 2 files"},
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
        EXPECT_EQ(report.outcome, c.outcome);
        EXPECT_EQ(report.words, c.words);
    }
}

TEST(JobReport, ACancelKeepsNothingUnfinished) {
    // Cancelled by the user while the video downloads.
    JobReport report = read_lines({"[download] Destination: /SAVE/clip.mp4",
                                   "[download]  26.0% of   57.62KiB at   14.09MiB/s ETA 00:00"},
                                  "cancelled", true);
    EXPECT_TRUE(report.files.empty());
    EXPECT_EQ(report.words, "Cancelled");
    EXPECT_TRUE(report.cancel_requested);

    // The tool died on its own mid-download, saying nothing.
    report = read_lines({"[download] Destination: /SAVE/clip.mp4"}, "cancelled");
    EXPECT_TRUE(report.files.empty());
    EXPECT_EQ(report.outcome, "stopped");
    EXPECT_EQ(report.words, "Stopped: the download tool ended before finishing");

    // An error cut the download short: only a ".part" is left.
    report = read_lines({"[download] Destination: /SAVE/clip.mp4", "[download]  26.0% of   57.62KiB",
                         "ERROR: unable to download video data: <urlopen error timed out>"},
                        "cancelled");
    EXPECT_TRUE(report.files.empty());
    EXPECT_EQ(report.words, "Failed: unable to download video data: <urlopen error timed out>");
}

TEST(JobReport, PlaylistItemsThatMergeKeepTheirFilesEvenWhenTheToolEndsWithStatus1) {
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
    lines.push_back("[download] Downloading item 2 of 3");
    lines.push_back("ERROR: [generic] v2: Requested format is not available. Use --list-formats for a list of available formats");
    for (const std::string& line : merged_item(3)) lines.push_back(line);
    JobReport report = read_lines(lines, "cancelled");
    EXPECT_EQ(report.files, (std::vector<std::string>{"/SAVE/L/1 - v.mp4", "/SAVE/L/3 - v.mp4"}));
    EXPECT_EQ(report.error, "Requested format is not available");
    EXPECT_EQ(report.words, "Finished with errors: 2 of 3 saved");
}

TEST(JobReport, TheEnginesOwnErrorIsTheFailure) {
    JobReport report = read_lines({"[Engine] Starting download for video...",
                                   "[ERROR] cannot start /tools/yt-dlp: No such file or directory"},
                                  "error");
    EXPECT_EQ(report.words, "Failed: cannot start /tools/yt-dlp: No such file or directory");
}

TEST(JobReport, BoundedWhateverTheToolPrints) {
    JobReportReader reader({"/SAVE", ""});
    // Megabytes without a line end, and an error line of megabytes.
    reader.read_text(std::string(8 << 20, 'x'));
    reader.read_text("ERROR: " + std::string(4 << 20, 'e') + "\n");
    // Invalid UTF-8 in a playlist title and a file name.
    reader.read_text("[download] Downloading playlist: Bad \xff\xfe title\n");
    reader.read_text("/SAVE/bad \xc3\x28.jpg\n");
    // A "path" longer than any file name.
    reader.read_text("/SAVE/" + std::string(5000, 'p') + "\n");
    // Thousands of files.
    for (int i = 0; i < 3000; ++i) reader.read_text("/SAVE/img" + std::to_string(i) + ".jpg\n");
    JobReport report = reader.finish("finished", false);

    EXPECT_EQ(report.error.size(), JobReport::max_text_bytes + std::string("\u2026").size());
    EXPECT_EQ(report.title, "Bad \uFFFD\uFFFD title");
    EXPECT_EQ(report.files.size(), JobReport::max_files);
    EXPECT_EQ(report.files[0], "/SAVE/bad \uFFFD(.jpg");
    EXPECT_EQ(report.files_not_listed, 3001 - JobReport::max_files);
    EXPECT_EQ(report.words, "Saved 3001 files");
    EXPECT_NO_THROW(report.to_json().dump());
}

TEST(JobReport, JsonHoldsEveryField) {
    JobReport report = replay("playlist-missing-item");
    Json json = report.to_json();
    EXPECT_EQ(json["items"], (Json{{"total", 3}, {"saved", 2}, {"failed", 1}}));
    EXPECT_EQ(json["files"].size(), 2u);
    EXPECT_EQ(json["status"], "cancelled");
    EXPECT_EQ(json["outcome"], "partly_saved");
    EXPECT_EQ(json["words"], "Finished with errors: 2 of 3 saved");
    EXPECT_TRUE(replay("video").to_json()["items"].is_null());
}
