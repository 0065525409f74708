#include "engine/tools/updater.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "platform/release_assets.hpp"
#include "platform/utf8_path.hpp"

namespace tessary::engine {

namespace {

// The log's words for one tool's update.
struct ToolTexts {
    std::string start_banner;
    std::string download_message;
    std::string success_message;
    std::string failure_message;  // followed by the failure's own words and "\n"
};

const std::string rule(42, '-');

const ToolTexts& texts_of(ToolId tool) {
    // The message names the file really fetched: "yt-dlp.exe" on Windows,
    // "yt-dlp_linux" on Linux.
    static const ToolTexts ytdlp{
        "--- Starting yt-dlp Engine Update/Download ---\n",
        "Downloading latest " + std::string(platform::ytdlp_release_asset()) + " from GitHub...\n",
        "SUCCESS: Tessary Downloader's engine is ready!\n",
        "ERROR: yt-dlp Update/Download failed.\nDetails: ",
    };
    static const ToolTexts gallerydl{
        "--- Starting gallery-dl Engine Update/Download ---\n",
        "Downloading latest " + std::string(platform::gallerydl_release_asset()) + " from Codeberg...\n",
        "SUCCESS: gallery-dl engine is ready!\n",
        "ERROR: gallery-dl Update/Download failed.\nDetails: ",
    };
    return tool == ToolId::ytdlp ? ytdlp : gallerydl;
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
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on
    // a literal put in front of a temporary string.
    words += ' ';
    words += joined_names(updated);
    words += updated.size() == 1 ? " was updated" : " were updated";
    if (!left.empty()) {
        words += "; ";
        words += joined_names(left);
        words += left.size() == 1 ? " was left as it was" : " were left as they were";
    }
    return words + ".";
}

// "yt-dlp 2026.12.01", or the bare name when the tool did not say.
std::string named_version(ToolId tool, const std::optional<std::string>& version) {
    std::string words(tool_name(tool));
    if (version) words += " " + *version;
    return words;
}

constexpr ToolId updated_tools[] = {ToolId::ytdlp, ToolId::gallerydl};

}  // namespace

Json UpdateResult::to_json() const {
    return Json{{"ok", ok}, {"state", end_word(state)}, {"words", words}, {"versions", versions.to_json()}};
}

Updater::Updater(ToolManager& tools) : tools_(tools), run_(std::make_shared<BackgroundRun>()) {}

std::optional<std::string> Updater::run_update(const LogCallback& log) { return _update_now(ToolId::ytdlp, log); }

std::optional<std::string> Updater::update_gallery_dl(const LogCallback& log) {
    return _update_now(ToolId::gallerydl, log);
}

std::optional<std::string> Updater::_update_now(ToolId tool, const LogCallback& log) {
    std::unique_ptr<ToolManager::Run> run;
    try {
        run = tools_.begin_run();
    } catch (const std::exception& refused) {
        log(std::string(refused.what()) + "\n");
        return refused.what();
    }
    const Outcome outcome = _update(*run, {tool}, log);
    if (outcome.failures.empty()) return std::nullopt;
    return outcome.failures.front().details;
}

// The log's messages around the manager's install: the banner and the
// failure message outside the guard (what `log` throws there ends the
// update), the others inside it (what `log` throws there fails the tool).
Updater::Outcome Updater::_update(ToolManager::Run& run, const std::vector<ToolId>& tools, const LogCallback& log) {
    ToolManager::Steps steps;
    steps.starting = [&](ToolId tool) { log(texts_of(tool).start_banner); };
    steps.downloading = [&](ToolId tool) { log(texts_of(tool).download_message); };
    steps.downloaded = [&](ToolId) { log("Download complete.\n"); };
    Outcome outcome;
    steps.finished = [&](const ToolOutcome& installed) {
        const std::string name(tool_name(installed.tool));
        if (installed.stage == ToolStage::done) {
            try {
                log(texts_of(installed.tool).success_message);
                log(rule + "\n");
                outcome.updated.push_back(name);
                return;
            } catch (const std::exception& error) {
                // In place, but the log did not say so: told as a failure,
                // as any failure of the log inside the guard is.
                outcome.failures.push_back({name, UpdateFailureKind::other, error.what(), "", "", 0, {}});
                log(texts_of(installed.tool).failure_message + error.what() + "\n");
                return;
            }
        }
        outcome.failures.push_back(
            installed.failure.value_or(UpdateFailure{name, UpdateFailureKind::other, installed.words, "", "", 0, {}}));
        if (installed.stage == ToolStage::cancelled) {
            log("Update cancelled: " + name + " was left as it was.\n");
        } else {
            log(texts_of(installed.tool).failure_message + outcome.failures.back().details + "\n");
        }
    };
    try {
        run.install(tools, Channel::stable, steps);
    } catch (const std::exception& error) {
        // The log itself failed outside the guards: the update stops here.
        outcome.stopped = std::string("The update stopped: ") + error.what();
    } catch (...) {
        outcome.stopped = "The update stopped.";
    }
    return outcome;
}

void Updater::start_update_in_background(LogCallback log, FinishedCallback finished) {
    std::shared_ptr<ToolManager::Run> run;
    std::optional<std::string> refused;
    bool already_running = false;
    {
        std::lock_guard guard(run_->lock);
        already_running = run_->running;
        if (already_running) {
            refused = "An update is already running.";
        } else {
            try {
                run = tools_.begin_run();
                run_->running = true;
                run_->run = run;
            } catch (const std::exception& error) {
                // Busy, or the tool folder cannot be made.
                refused = error.what();
            }
        }
    }
    if (refused) {
        log(*refused + "\n");
        // This Updater's own run will finish; otherwise the page hears why
        // nothing started.
        if (already_running || !finished) return;
        try {
            finished(UpdateResult{false, RunEnd::error, *refused, {}});
        } catch (...) {
        }
        return;
    }
    const std::string ytdlp_path = platform::utf8_from_path(tools_.tool_path(ToolId::ytdlp));
    const std::string gallerydl_path = platform::utf8_from_path(tools_.tool_path(ToolId::gallerydl));
    // Clears the running update, before the page hears of its end, so that
    // a new request the page sends at once is not turned away.
    auto end_run = [background = run_] {
        std::lock_guard guard(background->lock);
        background->running = false;
        background->run.reset();
    };
    try {
        background_.start([run, log = std::move(log), finished = std::move(finished), end_run, ytdlp_path,
                           gallerydl_path]() mutable {
            const Outcome outcome = _update(*run, {std::begin(updated_tools), std::end(updated_tools)}, log);
            run.reset();
            std::optional<UpdateResult> result;
            if (finished) result = _result(outcome, tool_versions(ytdlp_path, gallerydl_path));
            end_run();
            if (!result) return;
            try {
                finished(*result);
            } catch (...) {
                // The page has gone: nobody is left to tell.
            }
        });
    } catch (...) {
        end_run();
        throw;
    }
}

void Updater::remove_unfinished_updates() const {
    for (ToolId tool : updated_tools) {
        std::error_code ignored;
        std::filesystem::path leftover = tools_.tool_path(tool);
        leftover += ".tmp";
        std::filesystem::remove(leftover, ignored);
    }
}

void Updater::cancel_update() {
    std::shared_ptr<ToolManager::Run> run;
    {
        std::lock_guard guard(run_->lock);
        run = run_->run.lock();
    }
    if (run) run->cancel();
}

UpdateResult Updater::_result(const Outcome& outcome, const ToolVersions& versions) {
    UpdateResult result;
    result.versions = versions;
    const bool cancelled =
        !outcome.failures.empty() && outcome.failures.back().kind == UpdateFailureKind::cancelled;
    result.ok = outcome.failures.empty() && !outcome.stopped;
    if (result.ok) {
        result.state = RunEnd::ok;
        result.words = named_version(ToolId::ytdlp, versions.ytdlp) + " and " +
                       named_version(ToolId::gallerydl, versions.gallerydl) + " are current";
    } else if (cancelled) {
        result.state = RunEnd::cancelled;
        std::vector<std::string> left;
        for (ToolId tool : updated_tools) {
            const std::string name(tool_name(tool));
            if (std::find(outcome.updated.begin(), outcome.updated.end(), name) == outcome.updated.end()) {
                left.push_back(name);
            }
        }
        result.words = cancelled_words(outcome.updated, left);
    } else {
        result.state = RunEnd::error;
        for (const UpdateFailure& failure : outcome.failures) {
            result.words += (result.words.empty() ? "" : " ") + failure.tool + " was not updated. " +
                            failure_advice(failure);
        }
        if (outcome.stopped) result.words += (result.words.empty() ? "" : " ") + *outcome.stopped;
    }
    return result;
}

}  // namespace tessary::engine
