#include "engine/cookies/cookie_copy.hpp"

#include <string>
#include <system_error>

#include "base/random_hex.hpp"
#include "engine/cookies/cookie_file.hpp"
#include "engine/cookies/sign_in_cookies.hpp"
#include "platform/files.hpp"
#include "platform/utf8_path.hpp"

namespace tessary::engine {

namespace {

std::filesystem::path copies_folder(const CookiePlaces& places) {
    if (!places.copies_folder.empty()) return places.copies_folder;
    return std::filesystem::temp_directory_path() / "tessary-cookie-copies";
}

std::string shown(const std::filesystem::path& file) { return platform::utf8_from_path(file); }

std::string read_source(const std::filesystem::path& source) {
    auto refuse = [&source](const std::string& reason) {
        return CookieCopyError("The cookie file " + shown(source) + " cannot be read: " + reason + ".");
    };
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(source, error);
    if (status.type() == std::filesystem::file_type::directory) throw refuse("it is a folder");
    // A device such as /dev/zero would never end.
    if (!error && status.type() != std::filesystem::file_type::regular && exists(status))
        throw refuse("it is not a file");
    try {
        // Read to its end rather than to the size it states: a device may
        // state none and never end.
        platform::InputFile in(source);
        std::string bytes;
        char buffer[64 * 1024];
        while (std::size_t got = in.read_at(bytes.size(), buffer, sizeof buffer)) {
            bytes.append(buffer, got);
            if (bytes.size() > max_cookie_file_bytes) throw refuse("it is larger than 64 MiB");
        }
        return bytes;
    } catch (const std::system_error& e) {
        throw refuse(e.code().message());
    }
}

// The signed-in profile's cookies a tool may use: those that have not run
// out. The file keeps the others, so that the Sign-in panel can say which
// sites need a new sign-in, but a tool would send them as if they counted.
std::string current_signed_in_cookies(const std::filesystem::path& source) {
    const std::string bytes = read_source(source);
    const std::int64_t now = seconds_now();
    std::vector<Cookie> current;
    for (Cookie& cookie : read_cookie_text(bytes).cookies)
        if (!has_run_out(cookie, now)) current.push_back(std::move(cookie));
    CookieFileWrite ignored;
    return cookie_file_text(current, ignored);
}

}  // namespace

CookiePlaces cookie_places(const std::filesystem::path& program_data) {
    return {program_data / "cookie-copies", SignInCookies(program_data).cookie_file()};
}

CookieCopy::CookieCopy(const CookiePlaces& places, const std::filesystem::path& source) {
    const std::string bytes =
        source == places.signed_in_file ? current_signed_in_cookies(source) : read_source(source);
    const std::filesystem::path folder = copies_folder(places);
    std::string name = random_hex(16);
    name += ".txt";
    try {
        platform::create_private_folder(folder);
        path_ = folder / name;
        platform::OutputFile file(path_);
        file.restrict_to_owner();
        file.write(bytes);
        file.close();
    } catch (const std::exception& e) {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove(path_, ignored);
        throw CookieCopyError("The cookie file could not be copied for this run: " + std::string(e.what()));
    }
}

CookieCopy::~CookieCopy() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

void remove_leftover_cookie_copies(const CookiePlaces& places) {
    std::error_code error;
    std::filesystem::directory_iterator entries(copies_folder(places), error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        std::error_code ignored;
        if (entries->path().extension() == ".txt") std::filesystem::remove(entries->path(), ignored);
    }
}

}  // namespace tessary::engine
