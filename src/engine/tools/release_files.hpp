#pragma once
// Finding a tool's file in a release and fetching it: what "Update tools"
// (Updater) and the tool manager share. Internal to src/engine/tools.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "engine/tools/update_failure.hpp"
#include "platform/https.hpp"

namespace tessary::engine {

// A file to download, and the SHA-256 its release publishes for it (when it
// publishes one).
struct ReleaseFile {
    std::string url;
    std::optional<std::string> sha256;
};

// Checksum lists and release descriptions are a few kilobytes; a larger
// answer is not what was asked for.
inline constexpr std::size_t small_document_limit = 1 << 20;

// The whole body of `url`, refused (bad_release) beyond small_document_limit.
std::string fetch_small_document(const std::string& url, const platform::HttpsOptions& options);

bool is_sha256_hex(std::string_view text);

// Finds `asset`'s digest in a sha256sum listing: one "<digest>  <name>" line
// per file ("<digest> *<name>" when made in binary mode). Returns it in lower
// case; throws UpdateError (bad_release) "<list_name> lists no checksum for
// <asset>" when it is not there.
std::string listed_sha256(const std::string& listing, std::string_view asset,
                          std::string_view list_name = "SHA2-256SUMS");

// The digest in the "<asset>.sha256sum" file published beside `asset`:
// either a sha256sum line ("<hex>  <name>", or the digest alone) or a
// PowerShell Get-FileHash listing ("Hash : <HEX>" with a "Path : ...\<name>"
// line). Upper- or lower-case hex; where a name is given it must be `asset`.
// Returns it in lower case; throws UpdateError (bad_release) otherwise.
std::string published_sha256(const std::string& text, std::string_view asset);

// The "tag_name" of a release described in JSON, checked to be a plain name
// (it goes into addresses). Throws UpdateError (bad_release) "the latest
// release from <host_name> ...".
std::string release_tag(const std::string& release_json, std::string_view host_name);

// yt-dlp's program in the release folder `release_url` (stable or nightly),
// with its line of the release's SHA2-256SUMS.
ReleaseFile locate_ytdlp_release(const std::string& release_url, const platform::HttpsOptions& options);

// gallery-dl's program in the latest release on Codeberg (no checksums are
// published there).
ReleaseFile locate_gallerydl_release(const std::string& latest_release_url, const std::string& download_url,
                                     const platform::HttpsOptions& options);

struct DownloadedFile {
    std::string sha256;
    std::string head;  // the first bytes, for the program-format check
    std::uint64_t size = 0;
};

struct DownloadOptions {
    // Told the bytes received so far and the announced size, after each piece
    // and now and then while the transfer waits for one.
    std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> on_progress;
    // A body larger than this is refused (bad_release). None: no bound.
    std::optional<std::uint64_t> max_size;
};

// Streams `url` into `path` (created or emptied) and flushes it to disk. The
// file is opened only once the body starts, so an error status leaves an
// earlier file at `path` as it was; a transfer that fails (or is cancelled)
// after that removes the partial file.
DownloadedFile download_to_file(const std::string& url, const std::filesystem::path& path,
                                const platform::HttpsOptions& https, const DownloadOptions& options = {});

// The failure that the exception being handled describes (an HttpsError,
// an UpdateError or another exception); `failure` holds the tool's facts
// already.
UpdateFailure describe_current_exception(UpdateFailure failure);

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

}  // namespace tessary::engine
