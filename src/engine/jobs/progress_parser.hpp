#pragma once
// Reads yt-dlp's "[download]" lines and makes the progress records the page
// gets of them.
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace tessary::engine {

// The progress record for a percentage line, or nothing for any other line.
// A percentage line, trimmed of white space, begins with "[download]" and
// holds digits, a dot, digits and "%". The record is
// {"status": "downloading", "_percent_str", "_speed_str", "_eta_str"}, with
// "..." for a speed or remaining time the line does not give. Digits, white
// space and word characters are Unicode ones. `line` is UTF-8; a broken
// sequence in it counts as U+FFFD, a character of no class, so the record
// is made of whole characters of the line. Takes time in proportion to the
// line's length. Safe to call from several threads at once.
std::optional<Json> parse_progress_line(const std::string& line);

// What a percentage line says, as figures. Each is nullopt when the line
// does not give it, or gives it in a form that is no figure ("Unknown B/s",
// digits other than 0-9).
struct DownloadFigures {
    std::optional<double> percent;            // 0 to 100, as "42.0%" says
    std::optional<double> bytes_per_second;   // "1.23MiB/s", "500.00KiB/s", "12B/s"
    std::optional<long long> seconds_left;    // "05", "01:02", "01:02:03", "1:02:03:04"
};

// The texts of a percentage line as parse_progress_line() gives them: parts
// of the line read, valid while it is.
struct ProgressTexts {
    std::string_view percent;  // "26.0%"
    std::string_view speed;    // "14.09MiB/s"; "..." when the line gives none
    std::string_view eta;      // "00:05"; "..." when the line gives none
};

// A percentage line (as parse_progress_line() reads it): its texts, parts of
// `line`, and the same as figures. No tree and no copy is made: a tool may
// print hundreds of thousands of them.
struct DownloadProgress {
    ProgressTexts texts;
    DownloadFigures figures;
};
std::optional<DownloadProgress> read_progress_line(std::string_view line);

// The step a job is at: a new one is worth a progress record of its own.
struct JobStep {
    int item = 0;    // the playlist item under way, from 1; 0 outside a playlist
    int items = 0;   // the playlist's items, when item is set
    int phase = 0;   // the profile scrape's tool under way, from 1; 0 outside a scrape

    bool operator==(const JobStep&) const = default;
};

// Where a job is, apart from the percentage: what the job's lines said so far.
struct JobPosition {
    JobStep step;
    std::string phase_name;  // "photos", "videos"
    std::string title;       // the playlist's title, else the first file's name without extension
};

// A running job's progress record, as the page gets it: parse_progress_line()'s
// members (when there is a percentage line), then "percent", "speed" (bytes
// a second), "eta" (seconds), "item", "items", "phase", "phase_name" and
// "title", each null when unknown. Its status is "downloading".
struct ProgressRecord {
    std::optional<DownloadProgress> progress;  // the job's line, when it is a percentage line
    JobPosition position;

    // Appends the record's JSON text to `out`, byte for byte as append_json()
    // writes its tree, with no tree made: a tool's flood makes one a line.
    void append_to(std::string& out) const;
    Json to_json() const;
};

}  // namespace tessary::engine
