#include "engine/jobs/download_checks.hpp"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "base/ascii.hpp"
#include "base/random_hex.hpp"
#include "base/utf8.hpp"
#include "engine/cookies/cookie_file.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/utf8_path.hpp"

namespace tessary::engine {
namespace {

// Texts from outside are cut to this in the words that show them.
constexpr std::size_t shown_bytes = 300;

// For messages only: paths that are opened, created or handed back to the page stay uncut.
std::string shown(const std::string& text) { return utf8::bounded(text, shown_bytes); }

// std::string keeps its own length, so find() sees a NUL in the middle, where a C string function
// would take it for the end.
bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// Every text of the request that may become a tool argument, with the
// name the user knows it by.
std::vector<std::pair<const char*, const std::string*>> argument_texts(const DownloadRequest& request) {
    // The pointers lead into `request`, so the list must not outlive it. An option that was not
    // text has an empty text here, passes, and fails later with its own problem. The playlist
    // items are left out because read_request() lets only digits, commas and hyphens through.
    std::vector<std::pair<const char*, const std::string*>> texts = {
        {"The address", &request.address},
        {"The video format", &request.video_format.text},
        {"The audio format", &request.audio_format.text},
        {"The audio quality", &request.audio_quality.text},
        {"The subtitle language", &request.subtitle_lang.text},
        {"The image format", &request.image_format},
    };
    if (request.save_path) texts.emplace_back("The save folder", &*request.save_path);
    if (request.height_limit) texts.emplace_back("The resolution", &*request.height_limit);
    if (request.cookie_file) texts.emplace_back("The cookie file's name", &request.cookie_file->text);
    return texts;
}

std::optional<std::string> nul_problem(const DownloadRequest& request) {
    for (const auto& [name, text] : argument_texts(request)) {
        if (has_nul(*text))
            return std::string(name) + " holds a NUL character (U+0000), which cannot be passed to the download tool: remove it.";
    }
    return std::nullopt;
}

bool starts_with_ignoring_case(const std::string& text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (ascii::to_lower(text[i]) != prefix[i]) return false;
    return true;
}

std::optional<std::string> address_problem(const std::string& address) {
    if (address.size() > max_address_bytes)
        return "The address is " + std::to_string(address.size()) + " bytes long, longer than the " +
               std::to_string(max_address_bytes) + " bytes a download takes: check what was pasted.";
    if (starts_with_ignoring_case(address, "http://") || starts_with_ignoring_case(address, "https://"))
        return std::nullopt;
    if (address.empty()) return "There is no address: paste an address that begins with http:// or https://.";
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on
    // a literal put in front of a temporary string.
    std::string words = "'";
    words += shown(address);
    words += "' is not a web address: paste an address that begins with http:// or https://.";
    return words;
}

// A file made and removed in the folder: the one test that covers
// permissions, read-only mounts and Windows' access lists alike.
std::optional<std::string> write_problem(const std::filesystem::path& folder, const std::string& shown_path) {
    // The random part keeps the probe from meeting a file that is already there, which the removal
    // below would delete, and keeps two checks at the same time apart.
    const std::filesystem::path probe = folder / (".tessary-write-check-" + random_hex(12));
    try {
        platform::OutputFile file(probe);
        file.close();
    } catch (const std::system_error& e) {
        std::error_code ignored;
        // The file may have been made before the failure, so it is removed here too. The
        // error_code form does not throw for a file that is not there, so the first error is the
        // one reported.
        std::filesystem::remove(probe, ignored);
        return "The save folder cannot be written to: " + shown_path + " (" + e.code().message() + ").";
    }
    std::error_code ignored;
    // A probe that cannot be removed is no problem for the user: the folder has just been shown to
    // take files.
    std::filesystem::remove(probe, ignored);
    return std::nullopt;
}

// Sets `check.problem` or `check.missing_folder` for the save folder.
void check_save_folder(const DownloadRequest& request, DownloadCheck& check) {
    if (!request.save_path) {
        if (request.kind != DownloadKind::profile)
            check.problem = "No save folder was given: choose where the downloads should go.";
        return;
    }
    const std::string& text = *request.save_path;
    const std::filesystem::path folder = platform::path_from_utf8(text);
    // An empty text ends here as well, since an empty path is not absolute. A relative one such as
    // "downloads" would depend on the program's working directory.
    if (!folder.is_absolute()) {
        check.problem = "The save folder must be a full path, such as " +
                        std::string(platform::example_full_path()) + ": '" + shown(text) + "' is not one.";
        return;
    }
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(folder, error);
    // Tested before `error`, because a standard library may set the error code for a missing path
    // too; the other way round, a new folder could be reported as one that cannot be reached.
    if (status.type() == std::filesystem::file_type::not_found) {
        check.missing_folder = text;
    } else if (error) {
        check.problem = "The save folder cannot be reached: " + shown(text) + " (" + error.message() + ").";
    } else if (status.type() != std::filesystem::file_type::directory) {
        check.problem = "The save folder is a file, not a folder: " + shown(text) + ".";
    } else {
        check.problem = write_problem(folder, shown(text));
    }
}

// What is wrong with a cookie file that could be opened: its first format
// errors, which yt-dlp would stop at or skip.
std::optional<std::string> cookie_format_problem(const std::filesystem::path& file, const std::string& text) {
    const CookieFileRead read = read_cookie_file(file);
    if (read.errors.empty()) return std::nullopt;
    // This must match the start of read_cookie_file()'s own words. If they change there, the
    // branch below no longer applies and the general sentence is used.
    static constexpr std::string_view not_one = "The file is not a cookie file: ";
    if (read.errors.front().starts_with(not_one))
        return "The cookie file " + shown(text) + " is not a cookie file: " + read.errors.front().substr(not_one.size());
    std::string words = "The cookie file " + shown(text) + " cannot be used: ";
    // At most three errors are shown: five of them read as "first; second; third; and more."
    for (std::size_t i = 0; i < read.errors.size() && i < 3; ++i) {
        if (i > 0) words += "; ";
        words += read.errors[i];
    }
    if (read.errors.size() > 3) words += "; and more";
    words += '.';
    return words;
}

std::optional<std::string> cookie_problem(const DownloadRequest& request, const CookiePlaces& cookies) {
    if (request.cookie_source == CookieSource::signed_in) {
        std::error_code error;
        // Only the presence of the file is tested, not its format. An error while asking counts as
        // not signed in.
        if (cookies.signed_in_file.empty() || !std::filesystem::is_regular_file(cookies.signed_in_file, error))
            return "You are not signed in yet: Sign in to a site… first, or choose another cookie setting.";
        return std::nullopt;
    }
    // A cookie option that is not text is passed over here: its problem fails the job when the
    // argument list is built.
    if (!request.cookie_file || !request.cookie_file->problem.empty()) return std::nullopt;
    const std::string& text = request.cookie_file->text;
    const std::filesystem::path file = platform::path_from_utf8(text);
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(file, error);
    std::string reason;
    if (error) {
        // A missing file is refused either here or as one that cannot be opened, depending on
        // whether the library sets an error code for it.
        reason = error.message();
    } else if (status.type() == std::filesystem::file_type::directory) {
        // Tested before the opening, as some systems let a folder be opened for reading like a
        // file.
        reason = "it is a folder";
    } else if (!std::ifstream(file, std::ios::binary)) {
        reason = "it cannot be opened";
    } else {
        return cookie_format_problem(file, text);
    }
    return "The cookie file cannot be read: " + shown(text) + " (" + reason + ").";
}

}  // namespace

Json DownloadCheck::to_json() const {
    return {{"problem", problem ? Json(*problem) : Json()},
            {"missing_folder", missing_folder ? Json(*missing_folder) : Json()}};
}

// The NUL check covers the save folder's text here too, although the folder itself is not looked
// at.
std::optional<std::string> probe_problem(const DownloadRequest& request, const CookiePlaces& cookies) {
    if (auto problem = nul_problem(request)) return problem;
    if (auto problem = address_problem(request.address)) return problem;
    return cookie_problem(request, cookies);
}

DownloadRequest checked_request(DownloadKind kind, const std::string& address, const Json& options,
                                const CookiePlaces& cookies) {
    DownloadRequest request = read_request(kind, address, options);
    if (auto problem = check_download(request, cookies).problem) throw std::invalid_argument(*problem);
    tool_address(kind, address);
    return request;
}

DownloadCheck check_download(const DownloadRequest& request, const CookiePlaces& cookies) {
    DownloadCheck check;
    // Assigns and tests in one step, so the words are already in the result that is returned.
    if ((check.problem = nul_problem(request))) return check;
    if ((check.problem = address_problem(request.address))) return check;
    check_save_folder(request, check);
    // A missing folder does not stop here: the result can hold both a missing folder and a cookie
    // problem.
    if (check.problem) return check;
    check.problem = cookie_problem(request, cookies);
    return check;
}

void create_folder(const std::string& path) {
    // Comes first because the system's file calls end a path at its first NUL: "/data/a", NUL, "b"
    // would create "/data/a".
    if (has_nul(path))
        throw std::invalid_argument("The folder's name holds a NUL character (U+0000): remove it.");
    const std::filesystem::path folder = platform::path_from_utf8(path);
    if (!folder.is_absolute())
        throw std::invalid_argument("The folder must be a full path, such as " +
                                    std::string(platform::example_full_path()) + ": '" + shown(path) + "' is not one.");
    std::error_code error;
    // Gives plainer words than the system's error for a file in the way. If exists() itself fails
    // it returns false, and create_directories() below decides.
    if (std::filesystem::exists(folder, error) && !std::filesystem::is_directory(folder, error))
        throw std::invalid_argument("The folder could not be created: " + shown(path) + " (a file of that name is there).");
    // Sets `error` afresh, so nothing left from the tests above counts. A folder that is already
    // there is no error.
    std::filesystem::create_directories(folder, error);
    if (error) throw std::invalid_argument("The folder could not be created: " + shown(path) + " (" + error.message() + ").");
}

}  // namespace tessary::engine
