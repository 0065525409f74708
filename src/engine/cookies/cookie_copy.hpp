#pragma once
// The private copy of a cookie file that one tool run gets. yt-dlp and
// gallery-dl write their cookie jar back over the file they are given when
// they end (emptying it first), so a run killed at the wrong moment would
// empty the file; the user's own file, and the signed-in profile's, are
// therefore never handed to a tool.
#include <filesystem>
#include <stdexcept>

namespace tessary::engine {

// Where the cookie files a run may use live.
struct CookiePlaces {
    // The private copies: <program data>/cookie-copies. Empty: a folder of
    // the system's temporary folder (for tests and tools run without one).
    std::filesystem::path copies_folder;
    // The signed-in browser profile's cookie file (SignInCookies::cookie_file).
    std::filesystem::path signed_in_file;
};

CookiePlaces cookie_places(const std::filesystem::path& program_data);

// A copy could not be made: the words say why, naming the file.
class CookieCopyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CookieCopy {
public:
    // Copies `source` (at most max_cookie_file_bytes) to a new file of a
    // random name in the copies folder (a folder only the user can enter),
    // readable by the user alone. A copy of the signed-in profile's file
    // holds only its cookies that have not run out. Throws CookieCopyError.
    CookieCopy(const CookiePlaces& places, const std::filesystem::path& source);
    // Removes the copy.
    ~CookieCopy();
    CookieCopy(const CookieCopy&) = delete;
    CookieCopy& operator=(const CookieCopy&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Removes the copies a run cut short by a crash or a kill left behind. Only
// for the copy of the program that keeps the history: another running copy's
// runs may be using theirs. Never throws.
void remove_leftover_cookie_copies(const CookiePlaces& places);

}  // namespace tessary::engine
