#include "engine/tools/release_files.hpp"

#include <algorithm>
#include <sstream>

#include "base/ascii.hpp"
#include "base/json.hpp"
#include "platform/sha256.hpp"
#include "platform/files.hpp"
#include "platform/release_assets.hpp"

namespace tessary::engine {

namespace {

std::string lower_case(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), ascii::to_lower);
    return text;
}

// A release tag goes into the download address, so it may only be a plain
// name ("v1.31.10"): nothing that could step into another folder or change
// the address.
bool is_plain_release_tag(const std::string& tag) {
    auto plain = [](char c) { return ascii::is_letter_or_digit(c) || c == '.' || c == '_' || c == '+' || c == '-'; };
    // The explicit empty test is needed because all_of is true for an empty range. Refusing a
    // leading dot rules out "." and "..", while "/", "?" and "%" fail the character test.
    return !tag.empty() && tag.front() != '.' && std::all_of(tag.begin(), tag.end(), plain);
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

}  // namespace

// Call it only while an exception is being handled: the bare throw below ends the program
// otherwise. Fields the caller has already filled in stay unless the exception supplies them, so a
// plain std::exception changes the details and keeps the given kind.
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

std::string fetch_small_document(const std::string& url, const platform::HttpsOptions& options) {
    std::string text;
    platform::https_get(url, options, [&](std::string_view chunk) {
        // Tested before appending, so the text never grows past the limit; an answer of exactly
        // the limit is accepted.
        if (text.size() + chunk.size() > small_document_limit) {
            throw UpdateError(UpdateFailureKind::bad_release, url + ": the answer is larger than 1 MiB");
        }
        text += chunk;
    });
    return text;
}

bool is_sha256_hex(std::string_view text) {
    // 64 digits of 4 bits make 256 bits. Both letter cases pass, which is why the functions
    // returning a digest lower it first.
    return text.size() == 64 && std::all_of(text.begin(), text.end(), ascii::is_hex_digit);
}

std::string listed_sha256(const std::string& listing, std::string_view asset, std::string_view list_name) {
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t space = line.find(' ');
        // A line without a space, or with nothing after its first one, is skipped; this also
        // guarantees that name.front() below has a character to read.
        if (space == std::string::npos || space + 1 >= line.size()) continue;
        const std::string digest = line.substr(0, space);
        std::string_view name = std::string_view(line).substr(space + 1);
        // Only one marker is taken off: "<digest>  tool" leaves " tool" after the first space, and
        // "<digest> *tool" leaves "*tool"; both become "tool".
        if (name.front() == ' ' || name.front() == '*') name.remove_prefix(1);
        // A line with the right name but a malformed digest does not end the search, so a later
        // good line can still answer.
        if (name == asset && is_sha256_hex(digest)) return lower_case(digest);
    }
    throw UpdateError(UpdateFailureKind::bad_release,
                      std::string(list_name) + " lists no checksum for " + std::string(asset));
}

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// The value of a "Key : value" line of a PowerShell listing, when `line` is
// that key's.
std::optional<std::string_view> listing_value(std::string_view line, std::string_view key) {
    // The prefix alone is not enough: for the key "Hash", a line "Hashes : x" leaves "es : x",
    // which does not begin with a colon and is refused.
    if (!line.starts_with(key)) return std::nullopt;
    const std::string_view rest = trimmed(line.substr(key.size()));
    if (!rest.starts_with(':')) return std::nullopt;
    return trimmed(rest.substr(1));
}

// The last part of a path written with "/" or "\\".
std::string_view file_name_of(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Reads either a "Hash"/"Path" listing or a line of digest and optional name. Later values replace
// earlier ones. A digest with no name beside it is accepted for the asset, but a name that
// differs, even in letter case, is an error.
std::string published_sha256(const std::string& text, std::string_view asset) {
    std::optional<std::string> digest;
    std::optional<std::string> name;
    std::istringstream lines(text);
    for (std::string whole; std::getline(lines, whole);) {
        // This view points into the line buffer, which the next getline overwrites, so whatever is
        // kept is copied into a string.
        const std::string_view line = trimmed(whole);
        if (auto hash = listing_value(line, "Hash")) {
            if (is_sha256_hex(*hash)) digest = std::string(*hash);
        } else if (auto path = listing_value(line, "Path")) {
            name = std::string(file_name_of(*path));
        } else if (line.size() >= 64 && is_sha256_hex(line.substr(0, 64)) &&
                   (line.size() == 64 || line[64] == ' ' || line[64] == '\t')) {
            digest = std::string(line.substr(0, 64));
            std::string_view rest = trimmed(line.substr(64));
            if (rest.starts_with('*')) rest.remove_prefix(1);
            if (!rest.empty()) name = std::string(rest);
        }
    }
    const std::string file = std::string(asset) + ".sha256sum";
    if (!digest) throw UpdateError(UpdateFailureKind::bad_release, file + " holds no SHA-256 checksum");
    if (name && *name != asset) {
        throw UpdateError(UpdateFailureKind::bad_release, file + " holds the checksum of another file (" + *name + ")");
    }
    return lower_case(*digest);
}

std::string release_tag(const std::string& release_json, std::string_view host_name) {
    // With exceptions off, broken JSON gives a discarded value, which is not an object and so
    // fails the first check below.
    const Json release = Json::parse(release_json, nullptr, /*allow_exceptions=*/false);
    auto unusable = [&](const std::string& what) {
        return UpdateError(UpdateFailureKind::bad_release,
                           "the latest release from " + std::string(host_name) + " " + what);
    };
    if (!release.is_object()) throw unusable("is not a JSON object");
    const auto tag = release.find("tag_name");
    if (tag == release.end() || !tag->is_string()) throw unusable("has no tag_name");
    if (!is_plain_release_tag(tag->get<std::string>())) throw unusable("has an unexpected tag_name " + tag->dump());
    return tag->get<std::string>();
}

ReleaseFile locate_ytdlp_release(const std::string& release_url, const platform::HttpsOptions& options) {
    const std::string_view asset = platform::ytdlp_release_asset();
    const std::string listing = fetch_small_document(release_url + "SHA2-256SUMS", options);
    // The names are joined on directly, so release_url must end with a slash.
    return {release_url + std::string(asset), listed_sha256(listing, asset)};
}

ReleaseFile locate_gallerydl_release(const std::string& latest_release_url, const std::string& download_url,
                                     const platform::HttpsOptions& options) {
    const std::string tag = release_tag(fetch_small_document(latest_release_url, options), "Codeberg");
    // No digest is returned here, so the caller has none to compare. The tag was checked by
    // release_tag() before it enters the address.
    return {download_url + tag + "/" + std::string(platform::gallerydl_release_asset()), std::nullopt};
}

DownloadedFile download_to_file(const std::string& url, const std::filesystem::path& path,
                                const platform::HttpsOptions& https, const DownloadOptions& options) {
    const std::size_t head_size = platform::executable_magic().size();
    std::optional<platform::OutputFile> file;
    platform::Sha256 hash;
    DownloadedFile downloaded;
    std::optional<std::uint64_t> total;
    platform::HttpsOptions https_with_length = https;
    https_with_length.on_content_length = [&](std::uint64_t size) {
        if (options.max_size && size > *options.max_size) {
            throw UpdateError(UpdateFailureKind::bad_release, url + ": the file announced (" + std::to_string(size) +
                                                                  " bytes) is larger than any release of it");
        }
        total = size;
    };
    // A burst just before a stall is reported too, not only at the next piece.
    https_with_length.on_wait = [&] {
        if (options.on_progress && downloaded.size > 0) options.on_progress(downloaded.size, total);
    };
    try {
        platform::https_get(url, https_with_length, [&](std::string_view chunk) {
            downloaded.size += chunk.size();
            if (options.max_size && downloaded.size > *options.max_size) {
                throw UpdateError(UpdateFailureKind::bad_release, url + ": the file is larger than any release of it");
            }
            if (total && downloaded.size > *total) {
                throw UpdateError(UpdateFailureKind::broken_off, url + ": the body is longer than its announced length");
            }
            writing([&] {
                if (!file) file.emplace(path);
                file->write(chunk);
            });
            hash.update(chunk);
            if (downloaded.head.size() < head_size) {
                downloaded.head += chunk.substr(0, head_size - downloaded.head.size());
            }
            if (options.on_progress) options.on_progress(downloaded.size, total);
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

}  // namespace tessary::engine
