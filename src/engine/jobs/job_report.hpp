#pragma once
// What one download job did, in words: read from the same lines the log
// gets (yt-dlp's, gallery-dl's and the engine's own), and summed up when the
// job ends. The patterns were taken from the output of Debian's yt-dlp and
// gallery-dl against a local server (tests/fixtures/tool-output/).
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "engine/jobs/format_choice.hpp"
#include "engine/jobs/progress_parser.hpp"

namespace tessary::engine {

// A job's status as the page and the download history spell it
// (status_text): running while its tool runs, then one final status;
// interrupted when the program ended in the middle of it.
enum class JobStatus { running, finished, error, cancelled, stopped, interrupted };
std::string status_text(JobStatus status);
// The status a text names; nullopt for any other text.
std::optional<JobStatus> status_from_text(std::string_view text);

// The final status of a job from its tools' exit statuses (the exit code,
// or -N for signal N), one per run: finished when any run finished, else
// cancelled when any was stopped (SIGTERM, or 1, which yt-dlp also gives
// when interrupted), else error.
JobStatus status_for_exit(std::initializer_list<int> exit_statuses);

// What a job came to, as its report says it (outcome_text).
enum class JobOutcome { saved, already_downloaded, partly_saved, nothing_saved, failed, stopped, cancelled };
std::string outcome_text(JobOutcome outcome);

// A failure the tools describe in their own words, said in the user's: which
// kind it is, the sentence ("Failed: ...") and what to do about it.
struct KnownFailure {
    std::string kind;  // unsupported_address, site_not_found, folder_not_writable, ... (job_report.cpp)
    std::string words;
    std::string next_step;

    // The sentence as what is so, without "Failed: " ("the address was not
    // found on the site (HTTP 404):"): for a look at an address and a
    // scrape's phase.
    std::string sentence() const;
};

// The known failure the tool's error line names, or nullopt. The tables of
// the tools' texts are in job_report.cpp; a missing or old tool (ffmpeg,
// a JavaScript runtime) is looked for first.
std::optional<KnownFailure> known_failure(std::string_view tool_error_line);

// A note on a tool the job missed or found old, which the tab shows under
// the job's result whatever the outcome: what happened and what to do.
struct Advice {
    std::string kind;  // ffmpeg_missing, no_js_runtime, ytdlp_outdated
    std::string words;
    std::string next_step;
};

// One playlist item or gallery file that failed.
struct FailedItem {
    int item = 0;         // its number in the job, from 1
    std::string title;    // when the tool named it, else empty
    std::string address;  // when the tool named it, else empty
    std::string error;    // the tool's error, cleaned as JobReport::error
};

// What one phase of a profile scrape did.
struct PhaseSummary {
    std::string name;        // as the engine's phase line names it: "photos", "videos"
    std::size_t saved = 0;   // files saved (or already there)
    int failed = 0;          // items that failed
    std::string error;       // the phase's last error in the user's words, or empty
};

// The report of one ended job. Every text in it is valid UTF-8.
struct JobReport {
    // Bounds, so that no tool output can make a report large.
    static constexpr std::size_t max_files = 1000;        // files listed; more are only counted
    static constexpr std::size_t max_text_bytes = 1000;   // title and error, cut with "…"
    static constexpr std::size_t max_path_bytes = 4096;   // a longer "path" is no file name
    static constexpr std::size_t max_line_bytes = 65536;  // only this much of a line is read
    static constexpr std::size_t max_failed_items = 100;  // failed items listed; more are only counted

    std::string title;                // playlist title, else the first file's name without extension
    std::vector<std::string> files;   // saved files as the tools named them, in order
    std::size_t files_not_listed = 0; // saved files beyond max_files
    bool already_downloaded = false;  // files were saved, and every one was already there

    bool has_items = false;  // a playlist or a profile scrape: the counts below mean something
    int items_total = 0;
    int items_saved = 0;
    int items_failed = 0;
    std::vector<FailedItem> failed_items;   // of a playlist or scrape, in order
    std::size_t failed_items_not_listed = 0;

    std::vector<PhaseSummary> phases;  // of a profile scrape, in order; else empty

    std::string error;  // the tool's last error line, without traceback or advice
    // A failed job whose error is a known one: the words the tab shows are
    // then its sentence and next step, and `error` keeps the tool's words.
    std::optional<KnownFailure> failure;
    bool no_subtitles = false;  // subtitles were asked for and the tool found none
    // Where the source lacked what the format choice asked for and another
    // format was saved, in the user's words (fallback_notes()); also at the
    // end of `words`.
    std::vector<std::string> format_fallbacks;
    // The missing or old tools the tools' warnings and errors named, one
    // note per kind, in the order first named; not the one that is already
    // the job's failure.
    std::vector<Advice> advice;
    // Choices of the request that were left out, in words ("SponsorBlock
    // was not used: ..."): the engine's own (add_notes()).
    std::vector<std::string> notes;

    JobStatus status = JobStatus::finished;  // the final status the job reported
    bool cancel_requested = false;  // the user asked for the cancel
    // A cancelled download's partial file, which the tool carries on from
    // when the same download runs again: "<file>.part", or empty.
    std::string partial_file;

    JobOutcome outcome = JobOutcome::saved;
    // What the tab shows: "Saved clip.mp4", "Failed: HTTP Error 404: File
    // not found", "Finished with errors: 2 of 3 saved", "Already downloaded",
    // "Failed: the site could not be found ... Check your connection ...".
    std::string words;

    Json to_json() const;
    // The partial file is not there after all (the download had not begun
    // writing): the report no longer names it.
    void forget_partial_file();
    // The engine's notes on choices it left out: kept in `notes`, and said
    // after the words of a job that saved or found nothing to save.
    void add_notes(const std::vector<std::string>& engine_notes);
};

// Follows one job's lines. Not thread-safe: each job has its own reader, fed
// from its job thread.
class JobReportReader {
public:
    struct Job {
        // The folder the job saves into, as given to the tool; a gallery-dl
        // line beginning with it (or an absolute path) names a file.
        std::string save_folder;
        // The format gallery-dl's image conversion writes ("png"), or empty
        // (and "original") for none: a converted file is the file with its
        // extension replaced by the format.
        std::string image_format;
        // The tools were given cookies: a refusal (HTTP 403) then says the
        // sign-in is needed again, rather than that access was refused.
        bool cookies_given = false;
    };

    JobReportReader();
    // `format`: what the request asked of the source's formats (the part
    // that applies to its kind); what yt-dlp chose is checked against it.
    explicit JobReportReader(Job job, FormatChoice format = {});

    // A text as the log gets it: as a rule one line ending in "\n", but the
    // engine's own messages may hold several ("\n[Engine] Phase 2 ...\n").
    void read_text(std::string_view text);

    // A yt-dlp run begins: the files its lines name from here on may be
    // replaced by those of its own machine output (read_final_paths()).
    void begin_tool_run();
    // The final path of every file the run saved, as yt-dlp wrote them after
    // every post-processor (--print-to-file after_move:filepath): they take
    // the place of the files its lines named since begin_tool_run(), so that
    // a post-processor whose lines are not read here cannot hide a file.
    void read_final_paths(const std::vector<std::string>& paths);
    // The job's format choice may fall back: its yt-dlp runs write what
    // they chose (chosen_format_template()) for read_chosen_formats().
    bool wants_chosen_formats() const { return may_fall_back(format_); }
    // The lines a yt-dlp run wrote with chosen_format_template(), one per
    // saved item; at most JobReport::max_files are kept.
    void read_chosen_formats(const std::vector<std::string>& lines);
    // The job's files so far when every one was there before it (yt-dlp's
    // "has already been downloaded", gallery-dl's "# " lines); else none.
    std::vector<std::string> files_if_all_already_there() const;

    // Where the job is now: the playlist item, the scrape's phase, the title.
    JobStep step() const;
    JobPosition position() const;


    // The job has ended with `final_status`; `cancel_requested` when the
    // user cancelled it. A job stopped because the window closed says so.
    JobReport finish(JobStatus final_status, bool cancel_requested);

private:
    struct File {
        std::string path;
        bool confirmed;  // finished, not merely begun
        bool already;    // it was there before the job
    };

    void _read_line(std::string_view line);  // without its line end
    // yt-dlp
    void _on_destination(std::string path);
    void _on_download_complete();
    void _on_postprocessor_output(std::string path);
    void _on_already_downloaded(std::string path);
    void _on_deleted(const std::string& path);
    void _on_item(int number, int total);
    void _on_error(std::string_view line);
    void _on_engine_error(std::string_view message);
    void _on_failure(std::string_view error);
    void _on_item_address(std::string_view address);
    // gallery-dl
    void _on_gallery_file(std::string path, bool already);
    void _on_gallery_message(std::string_view logger, std::string_view level, std::string_view message);
    void _settle_conversion();
    // both
    void _add_file(std::string path, bool confirmed, bool already);
    void _add_failed_item(int number, std::string_view title, std::string_view address);
    void _close_unit(bool keep_unconfirmed);
    void _on_phase(std::string_view line);
    void _close_phase();
    void _on_complaint(std::string_view line);
    std::optional<KnownFailure> _failure() const;
    std::vector<Advice> _advice(const std::optional<KnownFailure>& failure) const;
    bool _is_gallery_path(std::string_view line) const;

    Job job_;
    FormatChoice format_;
    std::string playlist_title_;
    // Where the current yt-dlp run's files begin in files_, and the files
    // counted beyond the cap before it.
    std::size_t run_first_file_ = 0;
    std::size_t run_files_over_cap_ = 0;
    // The paths yt-dlp said were already there, comparable (absolute), at
    // most JobReport::max_files of them.
    std::vector<std::string> already_paths_;
    std::vector<File> files_;
    std::size_t files_over_cap_ = 0;
    std::size_t unconfirmed_over_cap_ = 0;
    std::optional<std::string> converting_;  // gallery-dl file whose conversion may still fail
    bool conversion_failed_ = false;
    std::string last_download_warning_;      // gallery-dl's reason before "Failed to download"

    // A unit is one playlist item, one gallery-dl file, or one whole run of
    // a tool outside a playlist; items count units that saved or failed.
    bool unit_failed_ = false;
    bool unit_saved_ = false;
    bool in_playlist_ = false;
    bool scrape_ = false;
    int announced_items_ = 0;  // the "of M" of this run's playlist
    int items_total_ = 0;      // of finished runs and of units outside playlists
    int items_saved_ = 0;
    int items_failed_ = 0;

    int phase_ = 0;  // the profile scrape's "[Engine] Phase N - Scraping NAME..."
    std::string phase_name_;
    // What the job had when the phase began, and the phases that ended.
    std::size_t phase_first_file_ = 0;
    int phase_failed_before_ = 0;
    int errors_before_phase_ = 0;
    int errors_ = 0;  // the errors read so far
    std::vector<PhaseSummary> phases_;

    // The playlist item under way, for the list of failed ones.
    int item_number_ = 0;
    std::string item_title_;
    std::string item_address_;
    std::vector<FailedItem> failed_items_;
    std::size_t failed_items_over_cap_ = 0;

    std::string error_;       // cleaned, as the report gives it
    std::string error_line_;  // as the tool printed it: what known_failure() reads
    bool no_subtitles_ = false;
    std::vector<ChosenFormat> chosen_formats_;
    // The rows of the missing-tool table the tools' complaints matched, in
    // the order first seen, each once (so at most the table's size).
    std::vector<std::size_t> tool_causes_;
};

}  // namespace tessary::engine
