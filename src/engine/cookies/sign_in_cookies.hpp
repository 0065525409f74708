#pragma once
// The signed-in browser profile's cookies: the profile folder the sign-in
// window uses, and the cookie file read from it (or imported), which the
// tabs set to "Signed-in browser profile" hand, as a private copy, to the
// tools.
#include <filesystem>
#include <mutex>
#include <vector>

#include "base/json.hpp"
#include "engine/cookies/cookie.hpp"
#include "engine/cookies/cookie_file.hpp"

namespace tessary::engine {

class SignInCookies {
public:
    explicit SignInCookies(std::filesystem::path program_data);

    // The sign-in window's browser profile: <program data>/signin-profile.
    std::filesystem::path profile_folder() const;
    // The cookie file the tools get copies of: <program data>/signin-cookies.txt.
    std::filesystem::path cookie_file() const;

    // Replaces the cookie file with `cookies` (those the format can hold) and
    // records the time of the sign-in beside it. Throws std::system_error
    // when the file cannot be written; the old file then stays whole.
    CookieFileWrite save(const std::vector<Cookie>& cookies);

    // Adds `cookies` to the file's: one that has the domain, path and name of
    // a cookie already there takes its place. For an import.
    CookieFileWrite merge(const std::vector<Cookie>& cookies);

    // For the page, never a cookie's name or value:
    // {"signed_in": bool, "signed_in_at": seconds since 1970 or null,
    //  "sites": [{"domain", "cookies": count, "earliest_expiry": seconds or null}]}
    // where a site is a domain without its leading dot, and its earliest
    // expiry the soonest end among its cookies that have one.
    Json state() const;

    // Removes the profile folder and the cookie file. Throws
    // std::filesystem::filesystem_error when they cannot be removed.
    void sign_out();

private:
    std::filesystem::path _time_file() const;
    CookieFileWrite _save(const std::vector<Cookie>& cookies);

    const std::filesystem::path program_data_;
    // Guards the cookie file, the time file and the profile folder: a save,
    // a merge, a sign-out and a state read each see them whole.
    mutable std::mutex mutex_;
};

}  // namespace tessary::engine
