/*
 * Updates the two tools one after the other, in the caller's thread or in the background. Both go
 * through one routine that locates the release, downloads it beside the tool, checks it and only
 * then puts it in the tool's place; what goes wrong comes back as an UpdateFailure. A background
 * run works on a copy of the Updater, collects both outcomes and turns them into one result for
 * the page. The copies share a locked state that admits one background run at a time and lets a
 * cancel reach it.
 */
#include "engine/tools/updater.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "engine/tools/release_files.hpp"
#include "platform/files.hpp"
#include "platform/utf8_path.hpp"
#include "platform/release_assets.hpp"

namespace tessary::engine {

struct Updater::ToolTexts {
    std::string name;
    std::string start_banner;
    std::string download_message;
    std::string success_message;
    std::string failure_message;  // followed by the failure's own words and "\n"
};

namespace {

const std::string rule(42, '-');

void check_download(const DownloadedFile& downloaded, const std::optional<std::string>& expected_sha256) {
    // The format comes before the checksum, so that an error page saved as a file is reported as
    // no program instead of as a mismatch. It is also the one check left when the release gives no
    // checksum.
    if (!downloaded.head.starts_with(platform::executable_magic())) {
        throw UpdateError(UpdateFailureKind::not_a_program, "the downloaded file is not a program for this system");
    }
    // The two sums are compared as plain text, so both must be written in the same letter case.
    if (expected_sha256 && downloaded.sha256 != *expected_sha256) {
        throw UpdateError(UpdateFailureKind::checksum_mismatch,
                          "the downloaded file does not match its SHA-256 checksum (expected " + *expected_sha256 +
                              ", got " + downloaded.sha256 + ")");
    }
}

// "yt-dlp and gallery-dl": names joined for a sentence.
std::string joined_names(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Three names give "a, b and c": nothing before the first, " and " before the last, a
        // comma before those between.
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return text;
}

// "Update cancelled. yt-dlp was updated; gallery-dl was left as it was."
std::string cancelled_words(const std::vector<std::string>& updated, const std::vector<std::string>& left) {
    std::string words = "Update cancelled.";
    if (updated.empty()) return words + " The tools were left as they were.";
    words += " " + joined_names(updated) + (updated.size() == 1 ? " was" : " were") + " updated";
    if (!left.empty()) words += "; " + joined_names(left) + (left.size() == 1 ? " was" : " were") + " left as it was";
    return words + ".";
}

// "yt-dlp 2026.12.01", or the bare name when the tool did not say.
std::string named_version(const std::string& tool, const std::optional<std::string>& version) {
    return version ? tool + " " + *version : tool;
}

}  // namespace

Json UpdateResult::to_json() const {
    return Json{{"ok", ok}, {"state", state}, {"words", words}, {"versions", versions.to_json()}};
}

Updater::Updater(std::string ytdlp_path, std::string gallerydl_path)
    : Updater(std::move(ytdlp_path), std::move(gallerydl_path), ReleaseSources{}) {}

// The shared state is made here, once for this object and its later copies. Updaters constructed
// separately do not see each other's runs.
Updater::Updater(std::string ytdlp_path, std::string gallerydl_path, ReleaseSources sources)
    : ytdlp_path_(std::move(ytdlp_path)),
      gallerydl_path_(std::move(gallerydl_path)),
      sources_(std::move(sources)),
      run_(std::make_shared<BackgroundRun>()) {}

// A cancelled update also returns words here, not nullopt: nullopt means that the tool was
// replaced.
std::optional<std::string> Updater::run_update(const LogCallback& log) {
    if (auto failure = _update_ytdlp(log)) return failure->details;
    return std::nullopt;
}

std::optional<std::string> Updater::update_gallery_dl(const LogCallback& log) {
    if (auto failure = _update_gallerydl(log)) return failure->details;
    return std::nullopt;
}

std::optional<UpdateFailure> Updater::_update_ytdlp(const LogCallback& log) {
    // The message names the file really fetched: "yt-dlp.exe" on Windows,
    // "yt-dlp_linux" on Linux.
    static const ToolTexts texts{
        "yt-dlp",
        "--- Starting yt-dlp Engine Update/Download ---\n",
        "Downloading latest " + std::string(platform::ytdlp_release_asset()) + " from GitHub...\n",
        "SUCCESS: Tessary Downloader's engine is ready!\n",
        "ERROR: yt-dlp Update/Download failed.\nDetails: ",
    };
    return _update_tool(texts, ytdlp_path_, sources_.ytdlp_release_url, &Updater::_locate_ytdlp_release, log);
}

std::optional<UpdateFailure> Updater::_update_gallerydl(const LogCallback& log) {
    static const ToolTexts texts{
        "gallery-dl",
        "--- Starting gallery-dl Engine Update/Download ---\n",
        "Downloading latest " + std::string(platform::gallerydl_release_asset()) + " from Codeberg...\n",
        "SUCCESS: gallery-dl engine is ready!\n",
        "ERROR: gallery-dl Update/Download failed.\nDetails: ",
    };
    return _update_tool(texts, gallerydl_path_, sources_.gallerydl_latest_release_url,
                        &Updater::_locate_gallerydl_release, log);
}

void Updater::start_update_in_background(LogCallback log, FinishedCallback finished) {
    // A new cancel object for each request, so that a cancel meant for an earlier run cannot stop
    // this one.
    auto cancel = std::make_shared<platform::HttpsCancel>();
    {
        // Testing and setting `running` under one lock lets just one of two simultaneous requests
        // start.
        std::lock_guard guard(run_->lock);
        if (run_->running) {
            log("An update is already running.\n");
            return;
        }
        run_->running = true;
        run_->cancel = cancel;
    }
    // Clears the running update, before the page hears of its end, so that
    // a new request the page sends at once is not turned away.
    auto end_run = [run = run_] {
        std::lock_guard guard(run->lock);
        run->running = false;
        run->cancel.reset();
    };
    try {
        // The thread works on its own copy, which shares only the run's
        // state and the thread count: the program does not wait for an
        // update when it ends, so this object may be gone before the thread is.
        Updater updater = *this;
        // Set on the copy alone: cancel_update reaches the background run through this object,
        // while a direct run_update keeps the cancel its sources came with.
        updater.sources_.https.cancel = cancel;
        // `end_run` is copied in, not moved, because the catch below still needs it when the start
        // fails. It holds the shared state itself, which therefore lives as long as the thread
        // needs it.
        background_.start([updater = std::move(updater), log = std::move(log), finished = std::move(finished),
                           end_run]() mutable {
            const Outcome outcome = updater._update_both(log);
            std::optional<UpdateResult> result;
            // The tools are started for their versions only when somebody wants the result. This
            // comes before end_run, so no new background update replaces a tool while it is being
            // asked. A tool that does not answer holds the run open for up to version_timeout, 20
            // s, and requests are turned away until then.
            if (finished) result = updater._result(outcome);
            end_run();
            if (!result) return;
            try {
                finished(*result);
            } catch (...) {
                // The page has gone: nobody is left to tell.
            }
        });
    } catch (...) {
        // No thread will clear the run after a failed start, and later requests would be refused
        // for good.
        end_run();
        throw;
    }
}

// The names must match the temporary path that _update_tool builds.
void Updater::remove_unfinished_updates() const {
    for (const std::string& tool_path : {ytdlp_path_, gallerydl_path_}) {
        std::error_code ignored;
        std::filesystem::remove(platform::path_from_utf8(tool_path + ".tmp"), ignored);
    }
}

// Only signals the cancel and does not wait: the update thread notices it, tidies up and ends the
// run. The lock keeps end_run from dropping the cancel object in the middle of the call.
void Updater::cancel_update() {
    std::lock_guard guard(run_->lock);
    if (run_->cancel) run_->cancel->cancel();
}

// Without a cancel object in the sources an update counts as not cancelled.
bool Updater::_cancelled() const { return sources_.https.cancel && sources_.https.cancel->cancelled(); }

Updater::Outcome Updater::_update_both(const LogCallback& log) {
    Outcome outcome;
    try {
        // One tool's failure does not keep the other from its turn; a cancel or an exception from
        // the log does.
        for (auto update : {&Updater::_update_ytdlp, &Updater::_update_gallerydl}) {
            std::optional<UpdateFailure> failure = (this->*update)(log);
            if (!failure) {
                // These names must equal the ones _result looks up to find the tools left alone.
                outcome.updated.push_back(update == &Updater::_update_ytdlp ? "yt-dlp" : "gallery-dl");
                continue;
            }
            const bool cancelled = failure->kind == UpdateFailureKind::cancelled;
            outcome.failures.push_back(std::move(*failure));
            if (cancelled) break;
        }
    } catch (const std::exception& error) {
        // The log itself failed outside the guards: the update stops here.
        outcome.stopped = std::string("The update stopped: ") + error.what();
    } catch (...) {
        outcome.stopped = "The update stopped.";
    }
    return outcome;
}

UpdateResult Updater::_result(const Outcome& outcome) const {
    UpdateResult result;
    result.versions = tool_versions(ytdlp_path_, gallerydl_path_);
    const bool cancelled =
        !outcome.failures.empty() && outcome.failures.back().kind == UpdateFailureKind::cancelled;
    // A cancel that came too late to stop either tool leaves no failure, so the run still ends as
    // "ok".
    result.ok = outcome.failures.empty() && !outcome.stopped;
    if (result.ok) {
        result.state = "ok";
        result.words = named_version("yt-dlp", result.versions.ytdlp) + " and " +
                       named_version("gallery-dl", result.versions.gallerydl) + " are current";
    } else if (cancelled) {
        result.state = "cancelled";
        std::vector<std::string> left;
        for (const char* tool : {"yt-dlp", "gallery-dl"}) {
            if (std::find(outcome.updated.begin(), outcome.updated.end(), tool) == outcome.updated.end()) {
                left.emplace_back(tool);
            }
        }
        result.words = cancelled_words(outcome.updated, left);
    } else {
        result.state = "error";
        for (const UpdateFailure& failure : outcome.failures) {
            // Two failed tools give two passages with a space between, each opening with its
            // tool's name.
            result.words += (result.words.empty() ? "" : " ") + failure.tool + " was not updated. " +
                            failure_advice(failure);
        }
        if (outcome.stopped) result.words += (result.words.empty() ? "" : " ") + *outcome.stopped;
    }
    return result;
}

// Takes one tool through the whole update, with `locate` as the step that differs between the two.
// Returns nullopt once the new file is in place, else a failure whose kind and details say what
// happened.
std::optional<UpdateFailure> Updater::_update_tool(const ToolTexts& texts, const std::string& tool_path,
                                                   const std::string& source_url, ReleaseFile (Updater::*locate)(),
                                                   const LogCallback& log) {
    const std::filesystem::path tool = platform::path_from_utf8(tool_path);
    // What is known beforehand is filled in now, in the order of UpdateFailure's members, so a
    // later failure needs only its kind, details and status. The host is that of `source_url`,
    // even if the file itself is fetched from elsewhere.
    UpdateFailure failure{texts.name, UpdateFailureKind::other, "", host_of(source_url),
                          platform::utf8_from_path(tool.parent_path()), 0, sources_.https.stall_limit};
    const std::string cancelled_line = "Update cancelled: " + texts.name + " was left as it was.\n";
    // Catches a cancel that came between the tools. If yt-dlp had just been replaced, gallery-dl
    // stops here without a banner, and the page reads "Update cancelled. yt-dlp was updated;
    // gallery-dl was left as it was."
    if (_cancelled()) {
        failure.kind = UpdateFailureKind::cancelled;
        failure.details = "the update was cancelled";
        log(cancelled_line);
        return failure;
    }
    // Outside the try on purpose: a log that throws here ends the whole background run through
    // _update_both, while one that throws inside the try counts as this tool's failure.
    log(texts.start_banner);
    // Beside the tool and therefore on the same file system, as a rename needs.
    const std::filesystem::path temporary = platform::path_from_utf8(tool_path + ".tmp");
    try {
        log(texts.download_message);
        const ReleaseFile release = (this->*locate)();
        const DownloadedFile downloaded = download_to_file(release.url, temporary, sources_.https);
        log("Download complete.\n");
        // A tool is run by the program later: nothing replaces it unchecked.
        check_download(downloaded, release.sha256);
        // A cancel that came after the download still leaves the tool alone.
        if (_cancelled()) {
            // Thrown instead of returned, so that it takes the same way out as a cancel during the
            // download, with its clean-up and log line.
            throw platform::HttpsError(release.url + ": the transfer was cancelled", platform::HttpsFailure::cancelled);
        }
        writing([&] {
            // Made executable before the swap, so that the tool's path does not hold a file that
            // cannot be run yet.
            platform::make_executable(temporary);
            platform::replace_file(temporary, tool);
        });
        log(texts.success_message);
        log(rule + "\n");
        return std::nullopt;
    } catch (...) {
        failure = describe_current_exception(failure);
    }
    // Whatever failed once the user had cancelled, the cancel was the cause.
    if (_cancelled()) {
        // Only the kind changes: `details` keeps the words of what was caught, and run_update
        // returns those.
        failure.kind = UpdateFailureKind::cancelled;
        std::error_code ignored;
        // A failed removal is passed over, since the cancel is what the user must hear of;
        // remove_unfinished_updates can take the file at a later start.
        std::filesystem::remove(temporary, ignored);
        log(cancelled_line);
    } else {
        log(texts.failure_message + failure.details + "\n");
    }
    return failure;
}

ReleaseFile Updater::_locate_ytdlp_release() {
    return locate_ytdlp_release(sources_.ytdlp_release_url, sources_.https);
}

ReleaseFile Updater::_locate_gallerydl_release() {
    // Needs two addresses: the first answers which release is the latest, the second is the folder
    // its files lie under.
    return locate_gallerydl_release(sources_.gallerydl_latest_release_url, sources_.gallerydl_release_download_url,
                                    sources_.https);
}

}  // namespace tessary::engine
