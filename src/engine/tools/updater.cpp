#include "engine/tools/updater.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "base/ascii.hpp"
#include "base/json.hpp"
#include "platform/files.hpp"
#include "platform/utf8_path.hpp"
#include "platform/release_assets.hpp"
#include "platform/sha256.hpp"

namespace tessary::engine {

struct Updater::ToolTexts {
    std::string name;
    std::string start_banner;
    std::string download_message;
    std::string success_message;
    std::string failure_message;  // followed by the failure's own words and "\n"
};

// The program to download, and the SHA-256 its release publishes for it
// (when it publishes one).
struct Updater::ReleaseFile {
    std::string url;
    std::optional<std::string> sha256;
};

namespace {

const std::string rule(42, '-');

// The checksum list and the release description are a few kilobytes; a
// larger answer is not what was asked for.
constexpr std::size_t small_document_limit = 1 << 20;

std::string fetch_small_document(const std::string& url, const platform::HttpsOptions& options) {
    std::string text;
    platform::https_get(url, options, [&](std::string_view chunk) {
        if (text.size() + chunk.size() > small_document_limit) {
            throw UpdateError(UpdateFailureKind::bad_release, url + ": the answer is larger than 1 MiB");
        }
        text += chunk;
    });
    return text;
}

bool is_sha256_hex(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), ascii::is_hex_digit);
}

std::string lower_case(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), ascii::to_lower);
    return text;
}

// Finds `asset`'s digest in a sha256sum listing: one "<digest>  <name>" line
// per file ("<digest> *<name>" when made in binary mode).
std::string listed_sha256(const std::string& listing, std::string_view asset) {
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t space = line.find(' ');
        if (space == std::string::npos || space + 1 >= line.size()) continue;
        const std::string digest = line.substr(0, space);
        std::string_view name = std::string_view(line).substr(space + 1);
        if (name.front() == ' ' || name.front() == '*') name.remove_prefix(1);
        if (name == asset && is_sha256_hex(digest)) return lower_case(digest);
    }
    throw UpdateError(UpdateFailureKind::bad_release, "SHA2-256SUMS lists no checksum for " + std::string(asset));
}

// A release tag goes into the download address, so it may only be a plain
// name ("v1.31.10"): nothing that could step into another folder or change
// the address.
bool is_plain_release_tag(const std::string& tag) {
    auto plain = [](char c) { return ascii::is_letter_or_digit(c) || c == '.' || c == '_' || c == '+' || c == '-'; };
    return !tag.empty() && tag.front() != '.' && std::all_of(tag.begin(), tag.end(), plain);
}

std::string release_tag(const std::string& release_json) {
    const Json release = Json::parse(release_json, nullptr, /*allow_exceptions=*/false);
    auto unusable = [](const std::string& what) {
        return UpdateError(UpdateFailureKind::bad_release, "the latest release from Codeberg " + what);
    };
    if (!release.is_object()) throw unusable("is not a JSON object");
    const auto tag = release.find("tag_name");
    if (tag == release.end() || !tag->is_string()) throw unusable("has no tag_name");
    if (!is_plain_release_tag(tag->get<std::string>())) throw unusable("has an unexpected tag_name " + tag->dump());
    return tag->get<std::string>();
}

struct DownloadedFile {
    std::string sha256;
    std::string head;  // the first bytes, for the program-format check
};

// Runs a step that writes into the tool folder; its file errors become
// not_writable failures in their own words.
template <typename Step>
void writing(Step step) {
    try {
        step();
    } catch (const std::system_error& error) {  // filesystem_error too
        throw UpdateError(UpdateFailureKind::not_writable, error.what());
    }
}

// Streams `url` into `path` (created or emptied) and flushes it to disk. The
// file is opened only once the body starts, so an error status leaves an
// earlier file at `path` as it was; a transfer that fails (or is cancelled)
// after that removes the partial file.
DownloadedFile download_to_file(const std::string& url, const std::filesystem::path& path,
                                 const platform::HttpsOptions& options) {
    const std::size_t head_size = platform::executable_magic().size();
    std::optional<platform::OutputFile> file;
    platform::Sha256 hash;
    DownloadedFile downloaded;
    try {
        platform::https_get(url, options, [&](std::string_view chunk) {
            writing([&] {
                if (!file) file.emplace(path);
                file->write(chunk);
            });
            hash.update(chunk);
            if (downloaded.head.size() < head_size) {
                downloaded.head += chunk.substr(0, head_size - downloaded.head.size());
            }
        });
        writing([&] {
            if (!file) file.emplace(path);  // an empty body: written, then refused by the checks
            file->flush_to_disk();
            file->close();
        });
    } catch (...) {
        if (file) {
            file.reset();
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
        throw;
    }
    downloaded.sha256 = hash.hex_digest();
    return downloaded;
}

void check_download(const DownloadedFile& downloaded, const std::optional<std::string>& expected_sha256) {
    if (!downloaded.head.starts_with(platform::executable_magic())) {
        throw UpdateError(UpdateFailureKind::not_a_program, "the downloaded file is not a program for this system");
    }
    if (expected_sha256 && downloaded.sha256 != *expected_sha256) {
        throw UpdateError(UpdateFailureKind::checksum_mismatch,
                          "the downloaded file does not match its SHA-256 checksum (expected " + *expected_sha256 +
                              ", got " + downloaded.sha256 + ")");
    }
}

UpdateFailureKind failure_kind(platform::HttpsFailure failure) {
    using platform::HttpsFailure;
    switch (failure) {
        case HttpsFailure::unreachable: return UpdateFailureKind::unreachable;
        case HttpsFailure::stalled: return UpdateFailureKind::stalled;
        case HttpsFailure::error_status: return UpdateFailureKind::error_status;
        case HttpsFailure::insecure: return UpdateFailureKind::insecure;
        case HttpsFailure::broken_off: return UpdateFailureKind::broken_off;
        case HttpsFailure::cancelled: return UpdateFailureKind::cancelled;
        case HttpsFailure::other: break;
    }
    return UpdateFailureKind::other;
}

// The failure that the exception being handled describes; `failure` holds
// the tool's facts already.
UpdateFailure describe_current_exception(UpdateFailure failure) {
    try {
        throw;
    } catch (const platform::HttpsError& error) {
        failure.kind = failure_kind(error.kind());
        failure.status = error.status();
        failure.details = error.what();
    } catch (const UpdateError& error) {
        failure.kind = error.kind();
        failure.details = error.what();
    } catch (const std::exception& error) {
        failure.details = error.what();
    }
    return failure;
}

// "yt-dlp and gallery-dl": names joined for a sentence.
std::string joined_names(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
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

Updater::Updater(std::string ytdlp_path, std::string gallerydl_path, ReleaseSources sources)
    : ytdlp_path_(std::move(ytdlp_path)),
      gallerydl_path_(std::move(gallerydl_path)),
      sources_(std::move(sources)),
      run_(std::make_shared<BackgroundRun>()) {}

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
    auto cancel = std::make_shared<platform::HttpsCancel>();
    {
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
        updater.sources_.https.cancel = cancel;
        background_.start([updater = std::move(updater), log = std::move(log), finished = std::move(finished),
                           end_run]() mutable {
            const Outcome outcome = updater._update_both(log);
            std::optional<UpdateResult> result;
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
        end_run();
        throw;
    }
}

void Updater::remove_unfinished_updates() const {
    for (const std::string& tool_path : {ytdlp_path_, gallerydl_path_}) {
        std::error_code ignored;
        std::filesystem::remove(platform::path_from_utf8(tool_path + ".tmp"), ignored);
    }
}

void Updater::cancel_update() {
    std::lock_guard guard(run_->lock);
    if (run_->cancel) run_->cancel->cancel();
}

bool Updater::_cancelled() const { return sources_.https.cancel && sources_.https.cancel->cancelled(); }

Updater::Outcome Updater::_update_both(const LogCallback& log) {
    Outcome outcome;
    try {
        for (auto update : {&Updater::_update_ytdlp, &Updater::_update_gallerydl}) {
            std::optional<UpdateFailure> failure = (this->*update)(log);
            if (!failure) {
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
            result.words += (result.words.empty() ? "" : " ") + failure.tool + " was not updated. " +
                            failure_advice(failure);
        }
        if (outcome.stopped) result.words += (result.words.empty() ? "" : " ") + *outcome.stopped;
    }
    return result;
}

std::optional<UpdateFailure> Updater::_update_tool(const ToolTexts& texts, const std::string& tool_path,
                                                   const std::string& source_url, ReleaseFile (Updater::*locate)(),
                                                   const LogCallback& log) {
    const std::filesystem::path tool = platform::path_from_utf8(tool_path);
    UpdateFailure failure{texts.name, UpdateFailureKind::other, "", host_of(source_url),
                          platform::utf8_from_path(tool.parent_path()), 0, sources_.https.stall_limit};
    const std::string cancelled_line = "Update cancelled: " + texts.name + " was left as it was.\n";
    if (_cancelled()) {
        failure.kind = UpdateFailureKind::cancelled;
        failure.details = "the update was cancelled";
        log(cancelled_line);
        return failure;
    }
    log(texts.start_banner);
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
            throw platform::HttpsError(release.url + ": the transfer was cancelled", platform::HttpsFailure::cancelled);
        }
        writing([&] {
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
        failure.kind = UpdateFailureKind::cancelled;
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        log(cancelled_line);
    } else {
        log(texts.failure_message + failure.details + "\n");
    }
    return failure;
}

Updater::ReleaseFile Updater::_locate_ytdlp_release() {
    const std::string_view asset = platform::ytdlp_release_asset();
    const std::string listing = fetch_small_document(sources_.ytdlp_release_url + "SHA2-256SUMS", sources_.https);
    return {sources_.ytdlp_release_url + std::string(asset), listed_sha256(listing, asset)};
}

Updater::ReleaseFile Updater::_locate_gallerydl_release() {
    const std::string tag = release_tag(fetch_small_document(sources_.gallerydl_latest_release_url, sources_.https));
    return {sources_.gallerydl_release_download_url + tag + "/" + std::string(platform::gallerydl_release_asset()),
            std::nullopt};
}

}  // namespace tessary::engine
