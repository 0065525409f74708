#include "engine/updater.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/ascii.hpp"
#include "engine/json.hpp"
#include "engine/sha256.hpp"
#include "platform/files.hpp"
#include "platform/utf8_path.hpp"
#include "platform/release_assets.hpp"

namespace tessary::engine {

struct Updater::ToolTexts {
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

const std::string kRule(42, '-');

// The checksum list and the release description are a few kilobytes; a
// larger answer is not what was asked for.
constexpr std::size_t kSmallDocumentLimit = 1 << 20;

std::string fetch_small_document(const std::string& url, const platform::HttpsOptions& options) {
    std::string text;
    platform::https_get(url, options, [&](std::string_view chunk) {
        if (text.size() + chunk.size() > kSmallDocumentLimit) {
            throw std::runtime_error(url + ": the answer is larger than 1 MiB");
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
    throw std::runtime_error("SHA2-256SUMS lists no checksum for " + std::string(asset));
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
    if (!release.is_object()) throw std::runtime_error("the latest release from Codeberg is not a JSON object");
    const auto tag = release.find("tag_name");
    if (tag == release.end() || !tag->is_string()) {
        throw std::runtime_error("the latest release from Codeberg has no tag_name");
    }
    if (!is_plain_release_tag(tag->get<std::string>())) {
        throw std::runtime_error("the latest release from Codeberg has an unexpected tag_name " + tag->dump());
    }
    return tag->get<std::string>();
}

struct DownloadedFile {
    std::string sha256;
    std::string head;  // the first bytes, for the program-format check
};

// Streams `url` into `path` (created or emptied) and flushes it to disk. The
// file is opened only once the body starts, so an error status leaves an
// earlier file at `path` as it was.
DownloadedFile download_to_file(const std::string& url, const std::filesystem::path& path,
                                 const platform::HttpsOptions& options) {
    const std::size_t head_size = platform::executable_magic().size();
    std::optional<platform::OutputFile> file;
    Sha256 hash;
    DownloadedFile downloaded;
    platform::https_get(url, options, [&](std::string_view chunk) {
        if (!file) file.emplace(path);
        file->write(chunk);
        hash.update(chunk);
        if (downloaded.head.size() < head_size) downloaded.head += chunk.substr(0, head_size - downloaded.head.size());
    });
    if (!file) file.emplace(path);  // an empty body: written, then refused by the checks
    file->flush_to_disk();
    file->close();
    downloaded.sha256 = hash.hex_digest();
    return downloaded;
}

void check_download(const DownloadedFile& downloaded, const std::optional<std::string>& expected_sha256) {
    if (!downloaded.head.starts_with(platform::executable_magic())) {
        throw std::runtime_error("the downloaded file is not a program for this system");
    }
    if (expected_sha256 && downloaded.sha256 != *expected_sha256) {
        throw std::runtime_error("the downloaded file does not match its SHA-256 checksum (expected " +
                                 *expected_sha256 + ", got " + downloaded.sha256 + ")");
    }
}

// "yt-dlp 2026.12.01", or the bare name when the tool did not say.
std::string named_version(const std::string& tool, const std::optional<std::string>& version) {
    return version ? tool + " " + *version : tool;
}

}  // namespace

Json UpdateResult::to_json() const { return Json{{"ok", ok}, {"words", words}, {"versions", versions.to_json()}}; }

Updater::Updater(std::string ytdlp_path, std::string gallerydl_path)
    : Updater(std::move(ytdlp_path), std::move(gallerydl_path), ReleaseSources{}) {}

Updater::Updater(std::string ytdlp_path, std::string gallerydl_path, ReleaseSources sources)
    : ytdlp_path_(std::move(ytdlp_path)),
      gallerydl_path_(std::move(gallerydl_path)),
      sources_(std::move(sources)),
      update_running_(std::make_shared<std::atomic<bool>>(false)) {}

std::optional<std::string> Updater::run_update(const LogCallback& log) {
    // The message names the file really fetched: "yt-dlp.exe" on Windows,
    // "yt-dlp_linux" on Linux.
    static const ToolTexts texts{
        "--- Starting yt-dlp Engine Update/Download ---\n",
        "Downloading latest " + std::string(platform::ytdlp_release_asset()) + " from GitHub...\n",
        "SUCCESS: Tessary Downloader's engine is ready!\n",
        "ERROR: yt-dlp Update/Download failed.\nDetails: ",
    };
    return _update_tool(texts, ytdlp_path_, &Updater::_locate_ytdlp_release, log);
}

std::optional<std::string> Updater::update_gallery_dl(const LogCallback& log) {
    static const ToolTexts texts{
        "--- Starting gallery-dl Engine Update/Download ---\n",
        "Downloading latest " + std::string(platform::gallerydl_release_asset()) + " from Codeberg...\n",
        "SUCCESS: gallery-dl engine is ready!\n",
        "ERROR: gallery-dl Update/Download failed.\nDetails: ",
    };
    return _update_tool(texts, gallerydl_path_, &Updater::_locate_gallerydl_release, log);
}

void Updater::start_update_in_background(LogCallback log, FinishedCallback finished) {
    if (update_running_->exchange(true)) {
        log("An update is already running.\n");
        return;
    }
    try {
        // The thread works on its own copy, which shares only the running
        // flag and the thread count: the program does not wait for an update when it ends, so
        // this object may be gone before the thread is.
        background_.start([updater = *this, log = std::move(log), finished = std::move(finished)]() mutable {
            const std::vector<std::string> failures = updater._update_both(log);
            std::optional<UpdateResult> result;
            if (finished) result = updater._result(failures);
            // Cleared before the page hears of the end, so that a new request
            // the page sends at once is not turned away.
            updater.update_running_->store(false);
            if (!result) return;
            try {
                finished(*result);
            } catch (...) {
                // The page has gone: nobody is left to tell.
            }
        });
    } catch (...) {
        update_running_->store(false);
        throw;
    }
}

void Updater::remove_unfinished_updates() const {
    for (const std::string& tool_path : {ytdlp_path_, gallerydl_path_}) {
        std::error_code ignored;
        std::filesystem::remove(platform::path_from_utf8(tool_path + ".tmp"), ignored);
    }
}

std::vector<std::string> Updater::_update_both(const LogCallback& log) {
    std::vector<std::string> failures;
    try {
        if (auto failure = run_update(log)) failures.push_back("yt-dlp could not be updated: " + *failure);
        if (auto failure = update_gallery_dl(log)) failures.push_back("gallery-dl could not be updated: " + *failure);
    } catch (const std::exception& error) {
        // The log itself failed outside the guards: the update stops here.
        failures.push_back(std::string("The update stopped: ") + error.what());
    } catch (...) {
        failures.push_back("The update stopped.");
    }
    return failures;
}

UpdateResult Updater::_result(const std::vector<std::string>& failures) const {
    UpdateResult result;
    result.versions = tool_versions(ytdlp_path_, gallerydl_path_);
    result.ok = failures.empty();
    if (result.ok) {
        result.words = named_version("yt-dlp", result.versions.ytdlp) + " and " +
                       named_version("gallery-dl", result.versions.gallerydl) + " are current";
    } else {
        for (const std::string& failure : failures) {
            result.words += (result.words.empty() ? "" : "; ") + failure;
        }
    }
    return result;
}

std::optional<std::string> Updater::_update_tool(const ToolTexts& texts, const std::string& tool_path,
                                                 ReleaseFile (Updater::*locate)(), const LogCallback& log) {
    log(texts.start_banner);
    try {
        log(texts.download_message);
        const ReleaseFile release = (this->*locate)();
        const std::filesystem::path temporary = platform::path_from_utf8(tool_path + ".tmp");
        const DownloadedFile downloaded = download_to_file(release.url, temporary, sources_.https);
        log("Download complete.\n");
        // A tool is run by the program later: nothing replaces it unchecked.
        check_download(downloaded, release.sha256);
        platform::make_executable(temporary);
        platform::replace_file(temporary, platform::path_from_utf8(tool_path));
        log(texts.success_message);
        log(kRule + "\n");
        return std::nullopt;
    } catch (const std::exception& error) {
        log(texts.failure_message + error.what() + "\n");
        return error.what();
    }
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
