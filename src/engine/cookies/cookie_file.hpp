#pragma once
// The Netscape cookie file that curl, yt-dlp and gallery-dl read: one cookie
// a line, seven fields parted by tabs, "#HttpOnly_" before the domain of an
// http-only cookie. The format has no escape, so a field holding a tab or a
// line break cannot be written at all.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cookies/cookie.hpp"

namespace tessary::engine {

// The first line every file this program writes begins with; yt-dlp refuses
// a file whose first line does not name the format.
inline constexpr std::string_view cookie_file_header = "# Netscape HTTP Cookie File";

struct CookieFileWrite {
    std::size_t written = 0;
    // Cookies whose name, value, domain or path the format cannot hold (a
    // tab, CR or LF, or bytes that are not UTF-8).
    std::size_t left_out = 0;
};

// Whether the file format can hold the cookie as it is.
bool fits_cookie_file(const Cookie& cookie);

// The file's text: the header, then one line per cookie that fits. A cookie
// sent to subdomains is written with its domain's leading dot, which is how
// the readers tell (Python's reader refuses the flag without the dot).
std::string cookie_file_text(const std::vector<Cookie>& cookies, CookieFileWrite& counts);

// Replaces `file` whole (a new file beside it, renamed over it, so a kill
// leaves the old file as it was) with the cookies that fit, readable by the
// user alone. Throws std::system_error in the system's words.
CookieFileWrite write_cookie_file(const std::filesystem::path& file, const std::vector<Cookie>& cookies);

struct CookieFileRead {
    std::vector<Cookie> cookies;
    // What is wrong with the file, in words ("line 12: 5 fields where a
    // cookie has 7"); empty when it is a good cookie file. At most
    // max_cookie_file_errors lines are named, then a count of the rest.
    std::vector<std::string> errors;
};

inline constexpr std::uint64_t max_cookie_file_bytes = 64 * 1024 * 1024;
inline constexpr std::size_t max_cookie_file_lines = 1'000'000;
inline constexpr std::size_t max_cookie_file_errors = 10;

// Reads and checks a cookie file as yt-dlp would read it: the header on the
// first line, then cookies, comments and blank lines. Never throws for what
// the file holds; a file that cannot be opened, or is too large, is one error.
CookieFileRead read_cookie_file(const std::filesystem::path& file);

// The same for the file's text.
CookieFileRead read_cookie_text(std::string_view text);

}  // namespace tessary::engine
