#include "engine/jobs/job_report.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <utility>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "platform/utf8_path.hpp"

namespace tessary::engine {
namespace {

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The image conversion writes the file under its name with the extension
// replaced ("beach.jpg" -> "beach.png"; "notes" -> "notes.png"), as the
// command in platform/shell_commands does.
std::string converted_path(const std::string& path, const std::string& format) {
    const std::size_t name_start = path.find_last_of("/\\") + 1;  // 0 when there is no folder
    const std::size_t dot = path.rfind('.');
    const bool has_extension = dot != std::string::npos && dot > name_start;
    return (has_extension ? path.substr(0, dot) : path) + "." + format;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// A file's path as the report keeps it: valid UTF-8, and a doubled
// separator made single. yt-dlp joins a folder part of its template that
// came out empty as "save//clip.mp4". A pair at the very start stays: it
// begins a network path on Windows.
std::string reported_path(std::string_view path) {
    const std::string clean = utf8::sanitize(path);
    auto is_separator = [](char c) {
        return c == '/' || (std::filesystem::path::preferred_separator == '\\' && c == '\\');
    };
    std::string kept;
    kept.reserve(clean.size());
    for (std::size_t i = 0; i < clean.size(); ++i) {
        if (i >= 2 && is_separator(clean[i]) && is_separator(kept.back())) continue;
        kept.push_back(clean[i]);
    }
    return kept;
}

// A path in a form that two names of one file share: absolute (a relative
// one is taken from the working folder, which the tools share with the
// program) and without "." and ".." parts. yt-dlp's lines give a path as it
// was asked for, its machine output an absolute one.
std::string comparable_path(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(platform::path_from_utf8(path), error);
    return error ? path : platform::utf8_from_path(absolute.lexically_normal());
}

// A whole number of at most nine digits at the start of `text`; nullopt
// otherwise. `text` is advanced past it.
std::optional<int> read_number(std::string_view& text) {
    std::size_t digits = 0;
    int value = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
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
            std::size_t colon = message.find(": ");
            // A video id has no spaces; "Unsupported URL: ..." is no id.
            if (colon != std::string_view::npos && message.substr(0, colon).find(' ') == std::string_view::npos)
                message.remove_prefix(colon + 2);
        }
    }
    static constexpr std::array<std::string_view, 4> tails = {
        "; please report this issue", " (caused by ", ". Use --list-formats", "; Use --list-formats"};
    for (std::string_view tail : tails) {
        std::size_t at = message.find(tail);
        if (at != std::string_view::npos) message = message.substr(0, at);
    }
    std::size_t http = message.find("HTTP Error ");
    if (http != std::string_view::npos) message.remove_prefix(http);
    return std::string(trim(message));
}

// ---- Known failures ------------------------------------------------------------

// The tools' failures that have words of their own. A row: the texts that
// name the failure in the tool's error line (any one of them, in any case),
// its kind, the sentence the tab shows and the next step. The first row
// with a text in the line wins, so narrower rows come before broader ones.
// The texts are those of Debian's yt-dlp 2023.03.04 and gallery-dl 1.25.3,
// most of them seen against the local test server
// (tests/fixtures/tool-output/failure-*.log); the sign-in and private-media
// texts come from real sites, which tests cannot reach.
//
// A 404 may be a typo as well as removed media, so its next step asks the
// user to check the address rather than saying the media is gone.
struct FailureRow {
    std::array<std::string_view, 5> texts;  // unused places empty
    std::string_view kind;
    std::string_view sentence;
    std::string_view next_step;
};

constexpr FailureRow failure_table[] = {
    {{"Unsupported URL: "},
     "unsupported_address",
     "this address holds nothing the download tool can read.",
     "Check the address, or use the Images tab for pictures."},
    // gallery-dl's words: "Unsupported URL 'http://...'".
    {{"Unsupported URL '", "No suitable extractor found"},
     "unsupported_address",
     "the image tool does not know this site.",
     "For videos, use the Video tab; pictures of a site it does not know can be saved from a browser."},
    {{"Could not resolve host", "Name or service not known", "Temporary failure in name resolution",
      "No address associated with hostname", "getaddrinfo failed"},
     "site_not_found",
     "the site could not be found (no network connection, or a mistake in the address).",
     "Check your connection and the address, and try again."},
    {{"HTTP Error 404", "404 Not Found", "404 File not found"},
     "address_not_found",
     "the address was not found on the site (HTTP 404):",
     "check that it is whole, or open it in a browser."},
    {{"Connection refused", "Network is unreachable", "No route to host"},
     "no_connection",
     "the site could not be reached.",
     "Check your connection and the address, and try again later."},
    {{"[Errno 17] File exists", "Not a directory"},
     "file_in_the_way",
     "a file stands where the save folder (or a folder in it) should be.",
     "Choose another save folder, or move that file away."},
    {{"No space left on device", "Disk quota exceeded"},
     "disk_full",
     "the disk of the save folder is full.",
     "Free some space, or choose a save folder on another disk."},
    {{"unable to create directory", "Permission denied", "Read-only file system"},
     "folder_not_writable",
     "the save folder cannot be written to.",
     "Choose another save folder, one you can write to."},
    {{"Requested format is not available"},
     "format_not_available",
     "the chosen quality or format is not offered for this media.",
     "Choose another resolution, or \"Best available\"."},
    // These two, with "private" and "removed", are never retried by a
    // followed source: waiting changes nothing about them. The country's
    // row comes before "removed", whose "Video unavailable" YouTube puts
    // before its reason.
    {{"members-only content", "available to this channel's members", "members only"},
     "members_only",
     "this media is for the channel's members only.",
     "If you are a member, use Sign in to a site… and try again."},
    {{"not made this video available in your country", "not available in your country",
      "not available from your location", "geo restriction"},
     "not_in_country",
     "this media is not available in your country.",
     "There is nothing to download here from where you are."},
    {{"This video is private", "Private video"},
     "private",
     "this media is private.",
     "If your account may see it, use Sign in to a site… and try again."},
    {{"Video unavailable", "has been removed", "is no longer available", "HTTP Error 410", "410 Gone"},
     "removed",
     "this media is no longer available: it has been removed.",
     "Check the address; there is nothing to download there now."},
    {{"Sign in to confirm", "login required", "HTTP Error 401", "401 Unauthorized"},
     "sign_in_needed",
     "the site wants you signed in:",
     "Sign in to a site…"},
    // With cookies given, a refusal is taken as theirs having run out: the
    // reader words it as the row above (JobReportReader::Job::cookies_given).
    {{"HTTP Error 403", "403 Forbidden"},
     "access_denied",
     "the site refused access to this media.",
     "If it needs signing in, use Sign in to a site…; otherwise try again later."},
};

// A missing or old tool, as the tools name it in a warning or an error: any
// one of a row's phrases, all of that phrase's texts in the line, in any
// case. The first row with a phrase in the line wins.
// A row that can be a failure has its sentence for "Failed: ..."; every row
// has its words for the note under a job that went on (advice). Only
// complaint lines are read (yt-dlp's "WARNING:" and "ERROR:", gallery-dl's
// warnings and errors, the shell's "not found"), never a file name alone.
//
// The ffmpeg texts are those of Debian's yt-dlp 2023.03.04 and gallery-dl
// 1.25.3, most seen with no ffmpeg on PATH (tests/fixtures/tool-output/
// ffmpeg-missing-*.log). The JavaScript runtime and the age warnings are
// those of current yt-dlp, which Debian's lacks (js-runtime-missing-*.log,
// ytdlp-outdated.log, written by hand).
using Phrase = std::array<std::string_view, 3>;  // unused places empty

struct ToolCauseRow {
    std::array<Phrase, 6> phrases;  // unused places empty
    std::string_view kind;
    std::string_view failure;  // the sentence of a failed job; empty: never a failure
    std::string_view advice;   // the note on a job that went on
    std::string_view next_step;
    // The warning explains an error the site seemed to give (no format,
    // access refused, or none the failure table knows).
    bool explains_site_errors = false;
};

constexpr std::string_view get_ffmpeg = "Get ffmpeg from the Tools panel.";

constexpr ToolCauseRow tool_cause_table[] = {
    {{Phrase{"merging of multiple formats but ffmpeg is not installed"}},
     "ffmpeg_missing",
     "ffmpeg is needed to merge the video and audio.",
     "ffmpeg was not found, so the video and audio were saved as separate files.",
     get_ffmpeg},
    {{Phrase{"ffmpeg not found. Please install"}, Phrase{"ffprobe and ffmpeg not found"},
      Phrase{"ffprobe not found. Please install"}, Phrase{"ffmpeg is not installed"},
      Phrase{"ffmpeg could not be found"}},
     "ffmpeg_missing",
     "ffmpeg is needed to convert the download.",
     "ffmpeg was not found, so the download was not converted.",
     get_ffmpeg},
    // yt-dlp's repairs after a download ("Possible MPEG-TS in MP4 container
    // or malformed AAC timestamps. Install ffmpeg to fix this automatically").
    {{Phrase{"Install ffmpeg to fix this automatically"}},
     "ffmpeg_missing",
     "",
     "ffmpeg was not found, so a fault the download tool saw in the file was not repaired.",
     get_ffmpeg},
    // gallery-dl's conversion: the shell's words (dash, bash, cmd) and those
    // of its animation converter.
    {{Phrase{"sh: ", "ffmpeg: not found"}, Phrase{"sh: ", "ffmpeg: command not found"},
      Phrase{"'ffmpeg' is not recognized as an internal or external command"}, Phrase{"Unable to invoke FFmpeg"}},
     "ffmpeg_missing",
     "ffmpeg is needed to convert the pictures.",
     "ffmpeg was not found, so the pictures were not converted.",
     get_ffmpeg},
    {{Phrase{"No supported JavaScript runtime"}, Phrase{"JavaScript runtime could not be found"},
      Phrase{"no JavaScript runtime"}, Phrase{"Ensure you have a supported JavaScript runtime"},
      Phrase{"without a JS runtime"}, Phrase{"no JS runtime"}},
     "no_js_runtime",
     "yt-dlp found no JavaScript runtime, which this site needs.",
     "yt-dlp found no JavaScript runtime, so some of the site's formats may have been missing.",
     "Install deno from the Tools panel.",
     true},
    {{Phrase{"yt-dlp", "older than", "days"}, Phrase{"yt-dlp", "outdated version"}},
     "ytdlp_outdated",
     "",
     "This yt-dlp is old, and sites change in ways only a newer one can follow.",
     "Update yt-dlp from the Tools panel."},
};

// The failure kinds a missing JavaScript runtime can be behind: the site
// seemed to offer nothing or to refuse. A network or disk failure stays.
constexpr std::string_view site_error_kinds[] = {"format_not_available", "access_denied"};

std::string lower_case(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), ascii::to_lower);
    return lower;
}

// The name of the file a path ends in.
std::string_view file_name(std::string_view path) {
    std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view without_extension(std::string_view name) {
    std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

bool is_absolute_path(std::string_view text) {
    if (starts_with(text, "/") || starts_with(text, "\\\\")) return true;
    bool drive = text.size() >= 3 && ascii::is_letter(text[0]) &&
                 text[1] == ':' && (text[2] == '\\' || text[2] == '/');
    return drive;
}

// gallery-dl's log lines: "[logger][level] message".
struct GalleryMessage {
    std::string_view logger;
    std::string_view level;
    std::string_view message;
};

std::optional<GalleryMessage> gallery_message(std::string_view line) {
    if (!starts_with(line, "[")) return std::nullopt;
    std::size_t logger_end = line.find("][");
    if (logger_end == std::string_view::npos) return std::nullopt;
    std::string_view logger = line.substr(1, logger_end - 1);
    if (logger.empty() || logger.find_first_of(" ]") != std::string_view::npos) return std::nullopt;
    std::size_t level_end = line.find("] ", logger_end + 2);
    if (level_end == std::string_view::npos) return std::nullopt;
    std::string_view level = line.substr(logger_end + 2, level_end - logger_end - 2);
    static constexpr std::array<std::string_view, 5> levels = {"debug", "info", "warning", "error", "critical"};
    if (std::find(levels.begin(), levels.end(), level) == levels.end()) return std::nullopt;
    return GalleryMessage{logger, level, line.substr(level_end + 2)};
}

// "'404 File not found' for 'http://...'" -> "404 File not found".
std::string_view download_warning_reason(std::string_view message) {
    std::size_t for_at = message.find("' for '");
    if (starts_with(message, "'") && for_at != std::string_view::npos) return message.substr(1, for_at - 1);
    return message;
}

// The command shell's words about gallery-dl's conversion command
// ("/bin/sh: 1: ffmpeg: not found"; cmd: "'ffmpeg' is not recognized as an
// internal or external command,"). They may begin like a path, but name no
// file.
bool is_shell_complaint(std::string_view line) {
    return starts_with(line, "sh: ") || starts_with(line, "/bin/sh: ") || starts_with(line, "'");
}

// The lines in which a tool says something went wrong: yt-dlp's warnings
// and errors, gallery-dl's, and the shell's.
bool is_complaint(std::string_view line) {
    if (starts_with(line, "WARNING: ") || starts_with(line, "ERROR: ") || is_shell_complaint(line)) return true;
    const std::optional<GalleryMessage> message = gallery_message(line);
    return message && message->level != "debug" && message->level != "info";
}

// The row of tool_cause_table the line names, or nullopt.
std::optional<std::size_t> tool_cause_row(std::string_view line) {
    const std::string lower = lower_case(line);
    const auto holds = [&](std::string_view text) { return text.empty() || lower.find(lower_case(text)) != std::string::npos; };
    for (std::size_t row = 0; row < std::size(tool_cause_table); ++row) {
        for (const Phrase& phrase : tool_cause_table[row].phrases) {
            if (!phrase[0].empty() && std::all_of(phrase.begin(), phrase.end(), holds)) return row;
        }
    }
    return std::nullopt;
}

// What a cancel left, in the words the tab and the Downloads panel show.
std::string cancelled_words(const std::string& partial_file) {
    if (partial_file.empty()) return "Cancelled";
    return "Cancelled. The partial file " + std::string(file_name(partial_file)) +
           " was kept: downloading the same address into the same folder again carries on from it.";
}

std::string counted_files(std::size_t count) { return std::to_string(count) + (count == 1 ? " file" : " files"); }

KnownFailure failure_of(const ToolCauseRow& row) {
    return KnownFailure{std::string(row.kind), "Failed: " + std::string(row.failure), std::string(row.next_step)};
}

}  // namespace

std::string KnownFailure::sentence() const {
    static constexpr std::string_view failed = "Failed: ";
    return starts_with(words, failed) ? words.substr(failed.size()) : words;
}

std::optional<KnownFailure> known_failure(std::string_view tool_error_line) {
    if (std::optional<std::size_t> row = tool_cause_row(tool_error_line); row && !tool_cause_table[*row].failure.empty())
        return failure_of(tool_cause_table[*row]);
    const std::string line = lower_case(tool_error_line);
    for (const FailureRow& row : failure_table) {
        for (std::string_view text : row.texts) {
            if (text.empty() || line.find(lower_case(text)) == std::string::npos) continue;
            return KnownFailure{std::string(row.kind), "Failed: " + std::string(row.sentence),
                                std::string(row.next_step)};
        }
    }
    return std::nullopt;
}

Json JobReport::to_json() const {
    Json json = Json::object();
    json["title"] = title;
    json["files"] = files;
    json["files_not_listed"] = files_not_listed;
    json["already_downloaded"] = already_downloaded;
    if (has_items) {
        json["items"] = {{"total", items_total}, {"saved", items_saved}, {"failed", items_failed}};
    } else {
        json["items"] = nullptr;
    }
    json["failed_items"] = Json::array();
    for (const FailedItem& failed : failed_items) {
        Json item = {{"item", failed.item}};
        if (!failed.title.empty()) item["title"] = failed.title;
        if (!failed.address.empty()) item["address"] = failed.address;
        item["error"] = failed.error;
        json["failed_items"].push_back(std::move(item));
    }
    json["failed_items_not_listed"] = failed_items_not_listed;
    json["phases"] = Json::array();
    for (const PhaseSummary& phase : phases)
        json["phases"].push_back({{"name", phase.name}, {"saved", phase.saved}, {"failed", phase.failed},
                                  {"error", phase.error}});
    json["error"] = error;
    if (failure) {
        json["failure"] = {{"kind", failure->kind}, {"words", failure->words}, {"next_step", failure->next_step}};
    } else {
        json["failure"] = nullptr;
    }
    json["no_subtitles"] = no_subtitles;
    json["notes"] = notes;
    json["format_fallbacks"] = format_fallbacks;
    json["advice"] = Json::array();
    for (const Advice& note : advice)
        json["advice"].push_back({{"kind", note.kind}, {"words", note.words}, {"next_step", note.next_step}});
    json["status"] = status_text(status);
    json["cancel_requested"] = cancel_requested;
    json["partial_file"] = partial_file.empty() ? Json() : Json(partial_file);
    json["outcome"] = outcome_text(outcome);
    json["words"] = words;
    return json;
}

namespace {

// "Photos: failed: the image tool does not know this site. Videos: saved 4
// files."
std::string phases_words(const std::vector<PhaseSummary>& phases) {
    std::string words;
    for (const PhaseSummary& phase : phases) {
        if (!words.empty()) words += " ";
        std::string name = phase.name.empty() ? "A phase" : phase.name;
        name[0] = ascii::to_upper(name[0]);
        words += name + ": ";
        if (phase.saved > 0) {
            words += "saved " + counted_files(phase.saved);
            if (phase.failed > 0) words += "; " + std::to_string(phase.failed) + " failed";
        } else if (!phase.error.empty()) {
            words += "failed: " + phase.error;
        } else {
            words += "nothing found";
        }
        if (!words.ends_with(".")) words += ".";
    }
    return words;
}

}  // namespace

void JobReport::add_notes(const std::vector<std::string>& engine_notes) {
    notes.insert(notes.end(), engine_notes.begin(), engine_notes.end());
    const bool said = outcome == JobOutcome::saved || outcome == JobOutcome::already_downloaded ||
                      outcome == JobOutcome::partly_saved || outcome == JobOutcome::nothing_saved;
    if (!said) return;
    for (const std::string& note : engine_notes) words += (words.ends_with('.') ? " " : ". ") + note;
}

void JobReport::forget_partial_file() {
    if (partial_file.empty()) return;
    partial_file.clear();
    if (outcome == JobOutcome::cancelled) words = cancelled_words(partial_file);
}

JobReportReader::JobReportReader() : JobReportReader(Job{}) {}

JobReportReader::JobReportReader(Job job, FormatChoice format) : job_(std::move(job)), format_(std::move(format)) {
    if (job_.image_format == "original") job_.image_format.clear();
}

void JobReportReader::read_text(std::string_view text) {
    while (!text.empty()) {
        std::size_t end = text.find_first_of("\r\n");
        _read_line(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

void JobReportReader::_read_line(std::string_view line) {
    line = line.substr(0, JobReport::max_line_bytes);
    if (line.empty()) return;
    if (is_complaint(line)) _on_complaint(line);

    if (starts_with(line, "[download] ")) {
        std::string_view rest = line.substr(11);
        std::string_view progress = trim(rest);
        if (starts_with(progress, "100% of ") && progress.find(" in ") != std::string_view::npos) {
            _on_download_complete();
        } else if (starts_with(rest, "Destination: ")) {
            _on_destination(std::string(rest.substr(13)));
        } else if (starts_with(rest, "Downloading item ") || starts_with(rest, "Downloading video ")) {
            std::string_view numbers = rest.substr(rest.find(' ', 12) + 1);
            std::optional<int> number = read_number(numbers);
            if (number && starts_with(numbers, " of ")) {
                numbers.remove_prefix(4);
                if (std::optional<int> total = read_number(numbers)) _on_item(*number, *total);
            }
        } else if (starts_with(rest, "Downloading playlist: ")) {
            playlist_title_ = utf8::bounded(trim(rest.substr(22)), JobReport::max_text_bytes);
        } else if (std::size_t at = rest.rfind(" has already been downloaded"); at != std::string_view::npos) {
            _on_already_downloaded(std::string(rest.substr(0, at)));
        }
    } else if (starts_with(line, "[Merger] Merging formats into \"") && ends_with(line, "\"")) {
        std::string_view path = line.substr(31);
        _on_postprocessor_output(std::string(path.substr(0, path.size() - 1)));
    } else if (starts_with(line, "[ExtractAudio] Destination: ")) {
        _on_postprocessor_output(std::string(line.substr(28)));
    } else if (starts_with(line, "Deleting original file ")) {
        std::string_view path = line.substr(23);
        if (ends_with(path, " (pass -k to keep)")) path.remove_suffix(18);
        _on_deleted(std::string(path));
    } else if (starts_with(line, "ERROR: ")) {
        _on_error(line.substr(7));
    } else if (starts_with(line, "[ERROR] ")) {  // the engine's own
        _on_engine_error(line.substr(8));
    } else if (line.find("no subtitles for the requested languages") != std::string_view::npos) {
        // yt-dlp 2023.03.04 says "[info] There's no subtitles ...", later
        // ones "WARNING: There are no subtitles ...": the video is saved all
        // the same.
        no_subtitles_ = true;
    } else if (in_playlist_ && item_address_.empty() && starts_with(line, "[") &&
               line.find("] Extracting URL: ") != std::string_view::npos) {
        _on_item_address(line.substr(line.find("] Extracting URL: ") + 18));
    } else if (starts_with(line, "[Engine] Phase ")) {
        _on_phase(line.substr(15));
    } else if (std::optional<GalleryMessage> message = gallery_message(line)) {
        _on_gallery_message(message->logger, message->level, message->message);
    } else if (is_shell_complaint(line)) {
        // Read above, and no file.
    } else if (starts_with(line, "# ") && _is_gallery_path(line.substr(2))) {
        _on_gallery_file(std::string(line.substr(2)), true);
    } else if (_is_gallery_path(line)) {
        // ffmpeg, run by the conversion, names the file it failed on first.
        bool about_converted = converting_ && starts_with(line, *converting_ + ": ");
        if (!about_converted) _on_gallery_file(std::string(line), false);
    }
}

bool JobReportReader::_is_gallery_path(std::string_view line) const {
    if (line.size() > JobReport::max_path_bytes) return false;
    if (!job_.save_folder.empty() && starts_with(line, job_.save_folder)) return true;
    return is_absolute_path(line);
}

// ---- yt-dlp ------------------------------------------------------------------

void JobReportReader::_on_destination(std::string path) {
    if (in_playlist_ && item_title_.empty())
        item_title_ = utf8::bounded(without_extension(file_name(path)), JobReport::max_text_bytes);
    _add_file(std::move(path), false, false);
}

void JobReportReader::_on_download_complete() {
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

void JobReportReader::_on_postprocessor_output(std::string path) { _add_file(std::move(path), false, false); }

void JobReportReader::_on_already_downloaded(std::string path) {
    if (path.size() <= JobReport::max_path_bytes && already_paths_.size() < JobReport::max_files)
        already_paths_.push_back(comparable_path(reported_path(path)));
    _add_file(std::move(path), true, true);
    unit_saved_ = true;
}

// The parts of a merge and the source of an extracted audio are deleted only
// once the new file is written: that confirms what is still unconfirmed.
void JobReportReader::_on_deleted(const std::string& path) {
    std::string clean = reported_path(path);
    auto file = std::find_if(files_.begin(), files_.end(), [&](const File& f) { return f.path == clean; });
    if (file != files_.end()) {
        files_.erase(file);
    } else if (files_over_cap_ > 0) {
        --files_over_cap_;
    }
    for (File& f : files_) {
        if (!f.confirmed) unit_saved_ = true;
        f.confirmed = true;
    }
    files_over_cap_ += unconfirmed_over_cap_;
    unconfirmed_over_cap_ = 0;
}

void JobReportReader::_on_item(int number, int total) {
    _close_unit(!unit_failed_);
    in_playlist_ = true;
    announced_items_ = total;
    item_number_ = number;
}

void JobReportReader::_on_item_address(std::string_view address) {
    item_address_ = utf8::bounded(trim(address), JobReport::max_text_bytes);
}

// `line` is the tool's error line without "ERROR: ".
void JobReportReader::_on_error(std::string_view line) {
    _on_failure(clean_tool_error(line));
    error_line_ = utf8::sanitize(line);
}

// The engine's own words are already the user's, and never a tool's known
// failure ("cannot start ...: Permission denied" is no save folder's).
void JobReportReader::_on_engine_error(std::string_view message) {
    _on_failure(trim(message));
    error_line_.clear();
}

void JobReportReader::_on_failure(std::string_view error) {
    ++errors_;
    error_ = utf8::bounded(error, JobReport::max_text_bytes);
    unit_failed_ = true;
    // What was begun and not finished is at most a ".part" file.
    std::erase_if(files_, [](const File& f) { return !f.confirmed; });
    unconfirmed_over_cap_ = 0;
}

void JobReportReader::begin_tool_run() {
    run_first_file_ = files_.size();
    run_files_over_cap_ = files_over_cap_;
}

void JobReportReader::read_chosen_formats(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        if (chosen_formats_.size() >= JobReport::max_files) return;
        if (std::optional<ChosenFormat> chosen = read_chosen_format(line)) chosen_formats_.push_back(std::move(*chosen));
    }
}

void JobReportReader::read_final_paths(const std::vector<std::string>& paths) {
    files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(std::min(run_first_file_, files_.size())), files_.end());
    files_over_cap_ = run_files_over_cap_;
    unconfirmed_over_cap_ = 0;
    for (const std::string& path : paths) {
        if (path.empty() || path.size() > JobReport::max_path_bytes) continue;
        const std::string comparable = comparable_path(reported_path(path));
        const bool already = std::find(already_paths_.begin(), already_paths_.end(), comparable) != already_paths_.end();
        _add_file(path, true, already);
        // Outside a playlist the run is one unit, and a final file saves it.
        if (!in_playlist_) unit_saved_ = true;
    }
}

std::vector<std::string> JobReportReader::files_if_all_already_there() const {
    std::vector<std::string> there;
    if (files_over_cap_ > 0) return there;
    for (const File& f : files_) {
        if (!f.already) return {};
        there.push_back(f.path);
    }
    return there;
}

// ---- gallery-dl --------------------------------------------------------------

void JobReportReader::_on_gallery_file(std::string path, bool already) {
    _settle_conversion();
    ++items_total_;
    ++items_saved_;
    if (!already && !job_.image_format.empty()) {
        converting_ = std::move(path);
        conversion_failed_ = false;
        return;
    }
    _add_file(std::move(path), true, already);
}

void JobReportReader::_on_gallery_message(std::string_view logger, std::string_view level, std::string_view message) {
    if (level == "warning") {
        // "downloader.http" says why a transfer failed, "download" why the
        // file could not be written.
        if (starts_with(logger, "download")) last_download_warning_ = download_warning_reason(message);
        // The conversion command is "ffmpeg ... && rm ...": a failure of
        // either leaves the original in place.
        if (logger == "postprocessor.exec" && message.find("returned with non-zero exit status") != std::string_view::npos)
            conversion_failed_ = true;
    } else if (level == "error" || level == "critical") {
        const std::string_view reason = last_download_warning_.empty() ? message : last_download_warning_;
        ++errors_;
        error_line_ = utf8::sanitize(reason);
        error_ = utf8::bounded(reason, JobReport::max_text_bytes);
        if (starts_with(message, "Failed to download ")) {
            ++items_total_;
            ++items_failed_;
            _add_failed_item(items_total_, message.substr(19), "");
        }
        last_download_warning_.clear();
    }
}

void JobReportReader::_settle_conversion() {
    if (!converting_) return;
    std::string path = std::move(*converting_);
    converting_.reset();
    if (!conversion_failed_) path = converted_path(path, job_.image_format);
    _add_file(std::move(path), true, false);
}

// ---- Both --------------------------------------------------------------------

// A complaint that names a missing or old tool is remembered for the
// report: a note under the job, or the failure it explains.
void JobReportReader::_on_complaint(std::string_view line) {
    const std::optional<std::size_t> row = tool_cause_row(line);
    if (row && std::find(tool_causes_.begin(), tool_causes_.end(), *row) == tool_causes_.end())
        tool_causes_.push_back(*row);
}

// The failure of a failed job in the user's words: the one its error line
// names, unless that error is one a missing JavaScript runtime makes the
// site seem to give (or one the table does not know) and the tools warned
// that none was found. The engine's own errors are never a tool's.
std::optional<KnownFailure> JobReportReader::_failure() const {
    if (error_line_.empty() && !error_.empty()) return std::nullopt;  // the engine's own words
    std::optional<KnownFailure> failure = known_failure(error_line_);
    if (failure && failure->kind == "access_denied" && job_.cookies_given)
        failure = known_failure("HTTP Error 401");  // the sign-in row's words
    const bool site_error =
        !failure || std::find(std::begin(site_error_kinds), std::end(site_error_kinds), failure->kind) !=
                        std::end(site_error_kinds);
    if (!site_error) return failure;
    for (std::size_t row : tool_causes_) {
        if (tool_cause_table[row].explains_site_errors) return failure_of(tool_cause_table[row]);
    }
    return failure;
}

// One note per kind of missing or old tool, but none for the kind that is
// already the failure.
std::vector<Advice> JobReportReader::_advice(const std::optional<KnownFailure>& failure) const {
    std::vector<Advice> advice;
    for (std::size_t index : tool_causes_) {
        const ToolCauseRow& row = tool_cause_table[index];
        const bool said = (failure && failure->kind == row.kind) ||
                          std::any_of(advice.begin(), advice.end(), [&](const Advice& a) { return a.kind == row.kind; });
        if (!said) advice.push_back({std::string(row.kind), std::string(row.advice), std::string(row.next_step)});
    }
    return advice;
}

void JobReportReader::_add_file(std::string path, bool confirmed, bool already) {
    if (path.empty() || path.size() > JobReport::max_path_bytes) return;
    std::string clean = reported_path(path);
    auto same = std::find_if(files_.begin(), files_.end(), [&](const File& f) { return f.path == clean; });
    if (same != files_.end()) {
        same->confirmed = same->confirmed || confirmed;
        same->already = same->already && already;
        return;
    }
    if (files_.size() >= JobReport::max_files) {
        (confirmed ? files_over_cap_ : unconfirmed_over_cap_) += 1;
        return;
    }
    files_.push_back({std::move(clean), confirmed, already});
}

void JobReportReader::_add_failed_item(int number, std::string_view title, std::string_view address) {
    if (failed_items_.size() >= JobReport::max_failed_items) {
        ++failed_items_over_cap_;
        return;
    }
    failed_items_.push_back({number, utf8::bounded(title, JobReport::max_text_bytes),
                             utf8::bounded(address, JobReport::max_text_bytes), error_});
}

void JobReportReader::_close_unit(bool keep_unconfirmed) {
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
    if (unit_failed_ || unit_saved_) {
        if (!in_playlist_) ++items_total_;
        ++(unit_failed_ ? items_failed_ : items_saved_);
    }
    // A single download's failure is the job's; in a scrape it is one item.
    if (unit_failed_ && (in_playlist_ || scrape_))
        _add_failed_item(in_playlist_ ? item_number_ : items_total_, item_title_, item_address_);
    unit_failed_ = false;
    unit_saved_ = false;
    item_number_ = 0;
    item_title_.clear();
    item_address_.clear();
}

// The engine's "[Engine] Phase N - Scraping NAME..." lines part the tools of
// a profile scrape: the previous tool has ended. `line` begins at N.
void JobReportReader::_on_phase(std::string_view line) {
    scrape_ = true;
    _settle_conversion();
    _close_unit(!unit_failed_);
    if (in_playlist_) items_total_ += announced_items_;
    in_playlist_ = false;
    announced_items_ = 0;
    _close_phase();
    if (std::optional<int> number = read_number(line)) {
        phase_ = *number;
        line = trim(line);
        if (starts_with(line, "- Scraping ")) line.remove_prefix(11);
        if (ends_with(line, "...")) line.remove_suffix(3);
        phase_name_ = utf8::bounded(trim(line), JobReport::max_text_bytes);
    }
    phase_first_file_ = files_.size();
    phase_failed_before_ = items_failed_;
    errors_before_phase_ = errors_;
}

// The phase under way has ended: what it saved, what failed and why.
void JobReportReader::_close_phase() {
    if (phase_ == 0) return;
    PhaseSummary phase;
    phase.name = phase_name_;
    phase.saved = files_.size() > phase_first_file_ ? files_.size() - phase_first_file_ : 0;
    phase.failed = items_failed_ - phase_failed_before_;
    if (errors_ > errors_before_phase_) {
        const std::optional<KnownFailure> failure = error_line_.empty() ? std::nullopt : known_failure(error_line_);
        phase.error = failure ? failure->sentence() : error_;
    }
    phases_.push_back(std::move(phase));
    phase_ = 0;
}

std::string status_text(JobStatus status) {
    switch (status) {
    case JobStatus::running: return "running";
    case JobStatus::finished: return "finished";
    case JobStatus::error: return "error";
    case JobStatus::cancelled: return "cancelled";
    case JobStatus::stopped: return "stopped";
    case JobStatus::interrupted: return "interrupted";
    }
    return "error";
}

std::optional<JobStatus> status_from_text(std::string_view text) {
    for (JobStatus status : {JobStatus::running, JobStatus::finished, JobStatus::error, JobStatus::cancelled,
                             JobStatus::stopped, JobStatus::interrupted}) {
        if (text == status_text(status)) return status;
    }
    return std::nullopt;
}

JobStatus status_for_exit(std::initializer_list<int> exit_statuses) {
    const auto any = [&](auto test) { return std::any_of(exit_statuses.begin(), exit_statuses.end(), test); };
    if (any([](int status) { return status == 0; })) return JobStatus::finished;
    if (any([](int status) { return status == -15 || status == 1; })) return JobStatus::cancelled;
    return JobStatus::error;
}

std::string outcome_text(JobOutcome outcome) {
    switch (outcome) {
    case JobOutcome::saved: return "saved";
    case JobOutcome::already_downloaded: return "already_downloaded";
    case JobOutcome::partly_saved: return "partly_saved";
    case JobOutcome::nothing_saved: return "nothing_saved";
    case JobOutcome::failed: return "failed";
    case JobOutcome::stopped: return "stopped";
    case JobOutcome::cancelled: return "cancelled";
    }
    return "failed";
}

JobStep JobReportReader::step() const {
    JobStep step;
    if (in_playlist_ && item_number_ > 0) {
        step.item = item_number_;
        step.items = announced_items_;
    }
    step.phase = phase_;
    return step;
}

JobPosition JobReportReader::position() const {
    JobPosition position;
    position.step = step();
    position.phase_name = phase_name_;
    if (!playlist_title_.empty()) {
        position.title = playlist_title_;
    } else if (!files_.empty()) {
        position.title = utf8::bounded(without_extension(file_name(files_.front().path)), JobReport::max_text_bytes);
    }
    return position;
}

JobReport JobReportReader::finish(JobStatus final_status, bool cancel_requested) {
    JobReport report;
    report.has_items = in_playlist_ || scrape_;
    _settle_conversion();
    // yt-dlp writes what it has not finished into "<destination>.part".
    if (cancel_requested) {
        auto unfinished = std::find_if(files_.rbegin(), files_.rend(), [](const File& f) { return !f.confirmed; });
        if (unfinished != files_.rend()) report.partial_file = unfinished->path + ".part";
    }
    // Unfinished work is kept only when the tool said all went well.
    _close_unit(!cancel_requested && !unit_failed_ && final_status == JobStatus::finished);
    if (in_playlist_) items_total_ += announced_items_;
    in_playlist_ = false;
    announced_items_ = 0;
    _close_phase();
    report.phases = std::move(phases_);

    for (File& f : files_) report.files.push_back(f.path);
    report.files_not_listed = files_over_cap_;
    report.already_downloaded = !files_.empty() && files_over_cap_ == 0 &&
                                std::all_of(files_.begin(), files_.end(), [](const File& f) { return f.already; });
    report.items_total = std::max(items_total_, items_saved_ + items_failed_);
    report.items_saved = items_saved_;
    report.items_failed = items_failed_;
    if (report.has_items) {
        report.failed_items = std::move(failed_items_);
        report.failed_items_not_listed = failed_items_over_cap_;
    }
    report.error = error_;
    report.no_subtitles = no_subtitles_;
    report.status = final_status;
    report.cancel_requested = cancel_requested;
    if (!playlist_title_.empty()) {
        report.title = playlist_title_;
    } else if (!files_.empty()) {
        report.title = utf8::bounded(without_extension(file_name(files_.front().path)), JobReport::max_text_bytes);
    }

    const std::size_t saved = files_.size() + files_over_cap_;
    const bool some_failed = report.has_items && report.items_failed > 0;
    auto partly = [&] {
        report.outcome = JobOutcome::partly_saved;
        report.words = "Finished with errors: " + std::to_string(report.items_saved) + " of " +
                       std::to_string(report.items_total) + " saved";
    };
    auto failed = [&] {
        report.outcome = JobOutcome::failed;
        report.failure = _failure();
        if (report.failure) {
            report.words = report.failure->words + " " + report.failure->next_step;
        } else {
            report.words = report.error.empty() ? "Failed" : "Failed: " + report.error;
        }
    };
    if (cancel_requested) {
        report.outcome = JobOutcome::cancelled;
        report.words = cancelled_words(report.partial_file);
    } else if (some_failed && report.items_saved > 0) {
        partly();
    } else if (final_status == JobStatus::finished) {
        if (saved == 0 && !report.error.empty()) {
            failed();
        } else if (saved == 0) {
            report.outcome = JobOutcome::nothing_saved;
            report.words = "Finished: nothing was saved";
        } else if (report.already_downloaded) {
            report.outcome = JobOutcome::already_downloaded;
            report.words = "Already downloaded";
        } else {
            report.outcome = JobOutcome::saved;
            report.words = saved == 1 ? "Saved " + std::string(file_name(report.files.front()))
                                      : "Saved " + std::to_string(saved) + " files";
        }
    } else if (!report.error.empty()) {
        failed();
    } else if (final_status == JobStatus::cancelled) {
        // The tool ended on its own with the status yt-dlp also gives when
        // interrupted, and said nothing about why.
        report.outcome = JobOutcome::stopped;
        report.words = "Stopped: the download tool ended before finishing";
    } else {
        failed();
    }
    if (report.no_subtitles && report.outcome != JobOutcome::failed && report.outcome != JobOutcome::cancelled)
        report.words += ". No subtitles were found in the chosen languages.";
    if (report.outcome != JobOutcome::failed && report.outcome != JobOutcome::cancelled) {
        report.format_fallbacks = fallback_notes(format_, chosen_formats_);
        for (const std::string& note : report.format_fallbacks)
            report.words += (report.words.ends_with('.') ? " " : ". ") + note;
    }
    const bool ended_by_itself = report.outcome != JobOutcome::cancelled && report.outcome != JobOutcome::stopped;
    if (ended_by_itself && !report.phases.empty()) report.words = phases_words(report.phases);
    if (final_status == JobStatus::stopped) {
        report.outcome = JobOutcome::stopped;
        report.words = "Stopped when the window closed";
    }
    report.advice = _advice(report.failure);
    return report;
}

}  // namespace tessary::engine
