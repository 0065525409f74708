/*
 * Reads the text that yt-dlp and gallery-dl print and builds from it what one job saved, what
 * failed and the sentence shown for it. Text is cut into lines, a line is matched by its opening
 * words, and the handler it reaches updates shared state: the file list, the item counts, the last
 * error. A file starts unconfirmed when a tool names it before it is complete, and later lines
 * confirm or drop it. Lines must arrive in printed order, since many refer to an earlier line
 * without naming its file. finish() comes once, after the last line, because it settles what is
 * still open and clears the playlist state it reads.
 */
#include "engine/job_report.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "engine/ascii.hpp"
#include "engine/utf8.hpp"

namespace tessary::engine {
namespace {

// substr clamps its length, so a text shorter than the prefix compares as unequal instead of
// reading past its end.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The image conversion writes the file under its name with the extension
// replaced ("beach.jpg" -> "beach.png"; "notes" -> "notes.png"), as the
// command in platform/shell_commands does.
std::string converted_path(const std::string& path, const std::string& format) {
    const std::size_t name_start = path.find_last_of("/\\") + 1;  // 0 when there is no folder
    const std::size_t dot = path.rfind('.');
    // The dot must lie after the first character of the name. A dot in a folder ("a.b/notes") or
    // at the front of a name (".beach") is no extension, so these become "a.b/notes.png" and
    // ".beach.png".
    const bool has_extension = dot != std::string::npos && dot > name_start;
    return (has_extension ? path.substr(0, dot) : path) + "." + format;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    // The size test has to come first: with a shorter text the subtraction would wrap round and
    // substr would throw.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// A whole number of at most nine digits at the start of `text`; nullopt
// otherwise. `text` is advanced past it.
std::optional<int> read_number(std::string_view& text) {
    std::size_t digits = 0;
    int value = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        // A tenth digit is refused because ten digits can exceed an int, while 999999999 still
        // fits. On failure the caller's text is left where it was.
        if (digits == 9) return std::nullopt;
        value = value * 10 + (text[digits] - '0');
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    text.remove_prefix(digits);
    return value;
}

// The words of a yt-dlp "ERROR:" line that tell the user what went wrong:
// without the extractor and video id in front, the chained cause and the
// advice behind, and from "HTTP Error" on when the server's answer is in it.
// "[generic] None: Unable to download webpage: HTTP Error 404: File not found
// (caused by <HTTPError 404: 'File not found'>); please report this issue
// on ..." becomes "HTTP Error 404: File not found".
std::string clean_tool_error(std::string_view message) {
    message = trim(message);
    if (starts_with(message, "[")) {
        std::size_t close = message.find("] ");
        if (close != std::string_view::npos) {
            message.remove_prefix(close + 2);
            // In "[generic] None: Unable to ..." the text before the first ": " is "None", without
            // a space, so it is dropped as an id. In "[generic] Unsupported URL: ..." that text
            // has a space and stays, as it is part of the message.
            std::size_t colon = message.find(": ");
            // A video id has no spaces; "Unsupported URL: ..." is no id.
            if (colon != std::string_view::npos && message.substr(0, colon).find(' ') == std::string_view::npos)
                message.remove_prefix(colon + 2);
        }
    }
    static constexpr std::array<std::string_view, 4> tails = {
        "; please report this issue", " (caused by ", ". Use --list-formats", "; Use --list-formats"};
    // The tails are cut before the search for "HTTP Error ", so that an answer quoted only in the
    // advice or the cause does not replace the message itself.
    for (std::string_view tail : tails) {
        std::size_t at = message.find(tail);
        if (at != std::string_view::npos) message = message.substr(0, at);
    }
    std::size_t http = message.find("HTTP Error ");
    if (http != std::string_view::npos) message.remove_prefix(http);
    return std::string(trim(message));
}

// The name of the file a path ends in.
std::string_view file_name(std::string_view path) {
    std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view without_extension(std::string_view name) {
    std::size_t dot = name.rfind('.');
    // A name that starts with its only dot is kept whole, as cutting there would leave nothing.
    // Otherwise the last extension alone goes: "beach.day.jpg" gives "beach.day".
    return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

bool is_absolute_path(std::string_view text) {
    if (starts_with(text, "/") || starts_with(text, "\\\\")) return true;
    // The slash after the colon is required: "C:/pics" is absolute, while "C:pics" is relative to
    // the drive's current folder.
    bool drive = text.size() >= 3 && ascii::is_letter(text[0]) &&
                 text[1] == ':' && (text[2] == '\\' || text[2] == '/');
    return drive;
}

// gallery-dl's log lines: "[logger][level] message".
struct GalleryMessage {
    // The three views point into the line they were cut from, so they must not outlive it.
    std::string_view logger;
    std::string_view level;
    std::string_view message;
};

std::optional<GalleryMessage> gallery_message(std::string_view line) {
    if (!starts_with(line, "[")) return std::nullopt;
    std::size_t logger_end = line.find("][");
    if (logger_end == std::string_view::npos) return std::nullopt;
    std::string_view logger = line.substr(1, logger_end - 1);
    // For "[downloader.http][warning] text" the first "][" ends the logger. A space or "]" inside
    // it means the brackets belonged to ordinary text, as in "[a] b][info] c".
    if (logger.empty() || logger.find_first_of(" ]") != std::string_view::npos) return std::nullopt;
    std::size_t level_end = line.find("] ", logger_end + 2);
    if (level_end == std::string_view::npos) return std::nullopt;
    std::string_view level = line.substr(logger_end + 2, level_end - logger_end - 2);
    static constexpr std::array<std::string_view, 5> levels = {"debug", "info", "warning", "error", "critical"};
    // Requiring a known level keeps other bracketed output from being taken for a log line.
    if (std::find(levels.begin(), levels.end(), level) == levels.end()) return std::nullopt;
    return GalleryMessage{logger, level, line.substr(level_end + 2)};
}

// "'404 File not found' for 'http://...'" -> "404 File not found".
std::string_view download_warning_reason(std::string_view message) {
    std::size_t for_at = message.find("' for '");
    // The reason starts after the opening quote and ends where "' for '" begins, hence the length
    // for_at - 1. A message of another shape is returned whole.
    if (starts_with(message, "'") && for_at != std::string_view::npos) return message.substr(1, for_at - 1);
    return message;
}

}  // namespace

Json JobReport::to_json() const {
    Json json = Json::object();
    json["title"] = title;
    json["files"] = files;
    json["files_not_listed"] = files_not_listed;
    json["already_downloaded"] = already_downloaded;
    if (has_items) {
        json["items"] = {{"total", items_total}, {"saved", items_saved}, {"failed", items_failed}};
    } else {
        // Null tells the page that the job was not counted in items, which differs from a playlist
        // or scrape with a total of 0.
        json["items"] = nullptr;
    }
    json["error"] = error;
    json["status"] = status;
    json["cancel_requested"] = cancel_requested;
    json["outcome"] = outcome;
    json["words"] = words;
    return json;
}

JobReportReader::JobReportReader(Job job) : job_(std::move(job)) {
    // From here on an empty format means no conversion, and on_gallery_file() tests nothing else.
    if (job_.image_format == "original") job_.image_format.clear();
}

void JobReportReader::read_text(std::string_view text) {
    while (!text.empty()) {
        // A carriage return ends a line too, since progress output rewrites itself with it. "\r\n"
        // therefore yields an extra empty line, which read_line() ignores. Nothing is carried over
        // to the next call, so a line split between two calls would be read as two lines.
        std::size_t end = text.find_first_of("\r\n");
        read_line(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

void JobReportReader::read_line(std::string_view line) {
    line = line.substr(0, JobReport::max_line_bytes);
    if (line.empty()) return;

    // The first matching branch takes the line. A "[download] " line that fits none of the inner
    // forms is dropped here and not tried against the later branches.
    if (starts_with(line, "[download] ")) {
        std::string_view rest = line.substr(11);
        std::string_view progress = trim(rest);
        // Both parts are needed: "100% of 5MiB in 00:02" reports a finished file, while "100% of
        // 5MiB at 1MiB/s" is still progress and must not confirm anything.
        if (starts_with(progress, "100% of ") && progress.find(" in ") != std::string_view::npos) {
            on_download_complete();
        } else if (starts_with(rest, "Destination: ")) {
            on_destination(std::string(rest.substr(13)));
        } else if (starts_with(rest, "Downloading item ") || starts_with(rest, "Downloading video ")) {
            // "Downloading " is 12 characters, so the search finds the space after "item" or
            // "video". For "Downloading item 3 of 12" the rest is "3 of 12", which gives number 3
            // and total 12.
            std::string_view numbers = rest.substr(rest.find(' ', 12) + 1);
            std::optional<int> number = read_number(numbers);
            if (number && starts_with(numbers, " of ")) {
                numbers.remove_prefix(4);
                if (std::optional<int> total = read_number(numbers)) on_item(*number, *total);
            }
        } else if (starts_with(rest, "Downloading playlist: ")) {
            playlist_title_ = utf8::bounded(trim(rest.substr(22)), JobReport::max_text_bytes);
        } else if (std::size_t at = rest.rfind(" has already been downloaded"); at != std::string_view::npos) {
            // The words are searched from the end, so a file whose own name contains them keeps
            // its full path.
            on_already_downloaded(std::string(rest.substr(0, at)));
        }
    } else if (starts_with(line, "[Merger] Merging formats into \"") && ends_with(line, "\"")) {
        std::string_view path = line.substr(31);
        // Drops the closing quote. If the line ends at the opening quote, the path is empty, the
        // length wraps to a huge value that substr clamps, and add_file() ignores the empty
        // result.
        on_postprocessor_output(std::string(path.substr(0, path.size() - 1)));
    } else if (starts_with(line, "[ExtractAudio] Destination: ")) {
        on_postprocessor_output(std::string(line.substr(28)));
    } else if (starts_with(line, "Deleting original file ")) {
        std::string_view path = line.substr(23);
        if (ends_with(path, " (pass -k to keep)")) path.remove_suffix(18);
        on_deleted(std::string(path));
    } else if (starts_with(line, "ERROR: ")) {
        on_error(clean_tool_error(line.substr(7)));
    } else if (starts_with(line, "[ERROR] ")) {  // the engine's own
        on_error(std::string(trim(line.substr(8))));
    } else if (starts_with(line, "[Engine] Phase ")) {
        on_phase();
    } else if (std::optional<GalleryMessage> message = gallery_message(line)) {
        on_gallery_message(message->logger, message->level, message->message);
    } else if (starts_with(line, "# ") && is_gallery_path(line.substr(2))) {
        // gallery-dl puts "# " before a file it skipped because it is already there. Such a file
        // is not converted again.
        on_gallery_file(std::string(line.substr(2)), true);
    } else if (is_gallery_path(line)) {
        // ffmpeg, run by the conversion, names the file it failed on first.
        bool about_converted = converting_ && starts_with(line, *converting_ + ": ");
        // Without this test, "/pics/a.jpg: Invalid data" would count as another picture and would
        // settle the conversion before the warning of its failure is read.
        if (!about_converted) on_gallery_file(std::string(line), false);
    }
}

bool JobReportReader::is_gallery_path(std::string_view line) const {
    if (line.size() > JobReport::max_path_bytes) return false;
    // The folder test lets a relative save folder match. An empty folder is excluded because every
    // line starts with an empty text.
    if (!job_.save_folder.empty() && starts_with(line, job_.save_folder)) return true;
    return is_absolute_path(line);
}

// ---- yt-dlp ------------------------------------------------------------------

void JobReportReader::on_destination(std::string path) { add_file(std::move(path), false, false); }

void JobReportReader::on_download_complete() {
    // The completion line names no file, so it is matched to the newest one still waiting. With
    // none waiting in the list, one of those counted beyond its limit is confirmed instead.
    for (auto file = files_.rbegin(); file != files_.rend(); ++file) {
        if (!file->confirmed) {
            file->confirmed = true;
            unit_saved_ = true;
            return;
        }
    }
    if (unconfirmed_over_cap_ > 0) {
        --unconfirmed_over_cap_;
        ++files_over_cap_;
        unit_saved_ = true;
    }
}

// The line announces the output before it is written, so the file enters unconfirmed. For a merge,
// "a.f137.mp4" and "a.f140.m4a" are confirmed by their completion lines and "a.mp4" is added; the
// two deletions then remove the parts and confirm "a.mp4", the one file left.
void JobReportReader::on_postprocessor_output(std::string path) { add_file(std::move(path), false, false); }

void JobReportReader::on_already_downloaded(std::string path) {
    // A file found in place counts as a saved item, though nothing was fetched for it.
    add_file(std::move(path), true, true);
    unit_saved_ = true;
}

// The parts of a merge and the source of an extracted audio are deleted only
// once the new file is written: that confirms what is still unconfirmed.
void JobReportReader::on_deleted(const std::string& path) {
    // The list holds sanitized paths, so the deleted path has to be put in the same form before it
    // is compared.
    std::string clean = utf8::sanitize(path);
    auto file = std::find_if(files_.begin(), files_.end(), [&](const File& f) { return f.path == clean; });
    if (file != files_.end()) {
        files_.erase(file);
    } else if (files_over_cap_ > 0) {
        // A deleted file that is not in the list is taken to be one of those counted beyond its
        // limit.
        --files_over_cap_;
    }
    for (File& f : files_) {
        if (!f.confirmed) unit_saved_ = true;
        f.confirmed = true;
    }
    files_over_cap_ += unconfirmed_over_cap_;
    unconfirmed_over_cap_ = 0;
}

void JobReportReader::on_item(int /*number*/, int total) {
    // The previous item ends where the next one is announced. It must be closed before
    // in_playlist_ is set, because close_unit() adds to the total itself outside a playlist.
    close_unit(!unit_failed_);
    in_playlist_ = true;
    // Each item line repeats the same total, so it is stored here and added once, by on_phase() or
    // finish(). Adding it here would turn 12 items into 144.
    announced_items_ = total;
}

void JobReportReader::on_error(std::string message) {
    // A later error replaces an earlier one, so the report carries the last.
    error_ = utf8::bounded(message, JobReport::max_text_bytes);
    unit_failed_ = true;
    // What was begun and not finished is at most a ".part" file.
    std::erase_if(files_, [](const File& f) { return !f.confirmed; });
    unconfirmed_over_cap_ = 0;
}

// ---- gallery-dl --------------------------------------------------------------

void JobReportReader::on_gallery_file(std::string path, bool already) {
    // A new file line shows that the command run on the previous picture has ended, so its final
    // name is now known.
    settle_conversion();
    ++items_total_;
    ++items_saved_;
    if (!already && !job_.image_format.empty()) {
        // The picture is held back because its name depends on the conversion: "beach.png" if it
        // works, "beach.jpg" if it fails. It is counted as saved in either case.
        converting_ = std::move(path);
        conversion_failed_ = false;
        return;
    }
    add_file(std::move(path), true, already);
}

void JobReportReader::on_gallery_message(std::string_view logger, std::string_view level, std::string_view message) {
    if (level == "warning") {
        // The reason comes in a warning before the error, so it is kept until then: "404 File not
        // found" tells the user more than "Failed to download beach.jpg".
        if (starts_with(logger, "downloader")) last_download_warning_ = download_warning_reason(message);
        // The conversion command is "ffmpeg ... && rm ...": a failure of
        // either leaves the original in place.
        if (logger == "postprocessor.exec" && message.find("returned with non-zero exit status") != std::string_view::npos)
            conversion_failed_ = true;
    } else if (level == "error" || level == "critical") {
        // Other errors set the error text but count no item, as they do not stand for one picture.
        if (starts_with(message, "Failed to download ")) {
            ++items_total_;
            ++items_failed_;
        }
        error_ = utf8::bounded(last_download_warning_.empty() ? message : last_download_warning_,
                              JobReport::max_text_bytes);
        // Cleared once used, so that it does not explain a later, unrelated error.
        last_download_warning_.clear();
    }
}

void JobReportReader::settle_conversion() {
    // Makes repeated calls harmless. The call is also needed at a phase change and at the end,
    // where no further file line comes to release the last picture.
    if (!converting_) return;
    std::string path = std::move(*converting_);
    converting_.reset();
    if (!conversion_failed_) path = converted_path(path, job_.image_format);
    add_file(std::move(path), true, false);
}

// ---- Both --------------------------------------------------------------------

void JobReportReader::add_file(std::string path, bool confirmed, bool already) {
    if (path.empty() || path.size() > JobReport::max_path_bytes) return;
    std::string clean = utf8::sanitize(path);
    auto same = std::find_if(files_.begin(), files_.end(), [&](const File& f) { return f.path == clean; });
    if (same != files_.end()) {
        // For a path seen again, one confirmation is enough, but it stays "already there" only if
        // both sightings say so: a file that was fetched once in this job is a new one.
        same->confirmed = same->confirmed || confirmed;
        same->already = same->already && already;
        return;
    }
    // Beyond the limit just a count is kept, apart for confirmed and unconfirmed files, so a huge
    // playlist cannot grow the list without bound.
    if (files_.size() >= JobReport::max_files) {
        (confirmed ? files_over_cap_ : unconfirmed_over_cap_) += 1;
        return;
    }
    files_.push_back({std::move(clean), confirmed, already});
}

// Ends one unit of yt-dlp's work: a playlist item, or a whole download outside a playlist. The
// flag decides whether files not yet confirmed are taken as complete or dropped.
void JobReportReader::close_unit(bool keep_unconfirmed) {
    if (keep_unconfirmed) {
        for (File& f : files_) {
            if (!f.confirmed) unit_saved_ = true;
            f.confirmed = true;
        }
        if (unconfirmed_over_cap_ > 0) unit_saved_ = true;
        files_over_cap_ += unconfirmed_over_cap_;
    } else {
        std::erase_if(files_, [](const File& f) { return !f.confirmed; });
    }
    unconfirmed_over_cap_ = 0;
    // A unit with neither an error nor a saved file adds nothing, so pictures already counted by
    // on_gallery_file() are not counted twice. A unit with both counts as failed alone.
    if (unit_failed_ || unit_saved_) {
        // In a playlist the announced total already covers this item.
        if (!in_playlist_) ++items_total_;
        ++(unit_failed_ ? items_failed_ : items_saved_);
    }
    unit_failed_ = false;
    unit_saved_ = false;
}

// The engine's "[Engine] Phase N" lines part the tools of a profile scrape:
// the previous tool has ended.
void JobReportReader::on_phase() {
    // Makes finish() report item counts even if no playlist is ever announced.
    scrape_ = true;
    settle_conversion();
    close_unit(!unit_failed_);
    // The finished tool's total is added before the next one starts. With 5 pictures in the first
    // phase and 10 videos announced in the second, finish() reaches 15.
    if (in_playlist_) items_total_ += announced_items_;
    in_playlist_ = false;
    announced_items_ = 0;
}

JobReport JobReportReader::finish(const std::string& final_status, bool cancel_requested) {
    JobReport report;
    // Read before the lines below clear in_playlist_, or a plain playlist would be reported
    // without item counts.
    report.has_items = in_playlist_ || scrape_;
    settle_conversion();
    // Unfinished work is kept only when the tool said all went well.
    close_unit(!cancel_requested && !unit_failed_ && final_status == "finished");
    if (in_playlist_) items_total_ += announced_items_;
    in_playlist_ = false;
    announced_items_ = 0;

    for (File& f : files_) report.files.push_back(f.path);
    report.files_not_listed = files_over_cap_;
    // Files beyond the limit leave no record of whether they were there before, so with any of
    // them the answer is false.
    report.already_downloaded = !files_.empty() && files_over_cap_ == 0 &&
                                std::all_of(files_.begin(), files_.end(), [](const File& f) { return f.already; });
    // Keeps the sentence from claiming more than its total: with 2 items announced and 3 saved,
    // the total becomes 3.
    report.items_total = std::max(items_total_, items_saved_ + items_failed_);
    report.items_saved = items_saved_;
    report.items_failed = items_failed_;
    report.error = error_;
    report.status = final_status;
    report.cancel_requested = cancel_requested;
    // The playlist's name comes first, then the first file's name, so "/pics/beach.jpg" gives
    // "beach". With neither, the title stays as the report was created.
    if (!playlist_title_.empty()) {
        report.title = playlist_title_;
    } else if (!files_.empty()) {
        report.title = utf8::bounded(without_extension(file_name(files_.front().path)), JobReport::max_text_bytes);
    }

    const std::size_t saved = files_.size() + files_over_cap_;
    // A download without item counts is never called partly saved, even if close_unit() counted a
    // failure for it.
    const bool some_failed = report.has_items && report.items_failed > 0;
    auto partly = [&] {
        report.outcome = "partly_saved";
        report.words = "Finished with errors: " + std::to_string(report.items_saved) + " of " +
                       std::to_string(report.items_total) + " saved";
    };
    auto failed = [&] {
        report.outcome = "failed";
        report.words = report.error.empty() ? "Failed" : "Failed: " + report.error;
    };
    // The order decides: a cancel outweighs everything, and a partial success comes before the
    // final status, so 12 items with 10 saved and 2 failed read "10 of 12 saved" even when the
    // tool ended with a failure status.
    if (cancel_requested) {
        report.outcome = "cancelled";
        report.words = "Cancelled";
    } else if (some_failed && report.items_saved > 0) {
        partly();
    } else if (final_status == "finished") {
        // An error counts here only if nothing was saved. With a file in place and no failed item,
        // a finished job is reported as saved.
        if (saved == 0 && !report.error.empty()) {
            failed();
        } else if (saved == 0) {
            report.outcome = "nothing_saved";
            report.words = "Finished: nothing was saved";
        } else if (report.already_downloaded) {
            report.outcome = "already_downloaded";
            report.words = "Already downloaded";
        } else {
            report.outcome = "saved";
            report.words = saved == 1 ? "Saved " + std::string(file_name(report.files.front()))
                                      : "Saved " + std::to_string(saved) + " files";
        }
    } else if (!report.error.empty()) {
        // The tool did not finish and gave a reason, so the job is failed even if some files were
        // saved before.
        failed();
    } else if (final_status == "cancelled") {
        // The tool ended on its own with the status yt-dlp also gives when
        // interrupted, and said nothing about why.
        report.outcome = "stopped";
        report.words = "Stopped: the download tool ended before finishing";
    } else {
        // The error text is empty on this path, so the words are just "Failed".
        failed();
    }
    return report;
}

}  // namespace tessary::engine
