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

// The last expiry the page is given as a date: the end of the year 9999
// (UTC). A later one (Firefox keeps 2^63-1 milliseconds for "never") is
// "does not expire", since no date the page can hold is that far off.
inline constexpr std::int64_t last_dated_expiry = 253'402'300'799;

// What a merge did with the cookies it was given.
struct CookieMerge {
    std::size_t written = 0;   // cookies given that the file now holds
    std::size_t left_out = 0;  // cookies given that the file cannot hold
    std::size_t sites = 0;     // sites the cookies written belong to
};

class SignInCookies {
public:
    explicit SignInCookies(std::filesystem::path program_data);

    // The sign-in window's browser profile: <program data>/signin-profile.
    std::filesystem::path profile_folder() const;
    // The cookie file the tools get copies of: <program data>/signin-cookies.txt.
    std::filesystem::path cookie_file() const;

    // Merges `cookies` (a sign-in window's, or an import's) into the cookie
    // file: the sites they belong to get these cookies in place of the ones
    // kept before, every other site keeps its own, and the time of the
    // sign-in is recorded beside the file. Among `cookies`, a later one with
    // the domain, path and name of an earlier one takes its place. Throws
    // std::system_error when the file cannot be written; the old file then
    // stays whole.
    CookieMerge merge(const std::vector<Cookie>& cookies);

    // For the page, never a cookie's name or value:
    // {"signed_in": bool, "signed_in_at": seconds since 1970 or null,
    //  "sites": [{"domain", "cookies": count, "expired": count,
    //             "expiry": "date" | "never" | "session" | "expired",
    //             "earliest_expiry": seconds or null}]}
    // where a site is a domain without its leading dot. Of a site's cookies
    // that have not run out, "date" says the soonest end is earliest_expiry
    // (never after last_dated_expiry); "never" that they end only after it,
    // as Firefox's cookies that never expire; "session" that they are all
    // session cookies; "expired" that every cookie has run out, so the site
    // needs a new sign-in. earliest_expiry is null unless "date".
    Json state() const;

    // Removes the profile folder and the cookie file. Throws
    // std::filesystem::filesystem_error when they cannot be removed.
    void sign_out();

private:
    std::filesystem::path _time_file() const;
    void _record_sign_in_time();

    const std::filesystem::path program_data_;
    // Guards the cookie file, the time file and the profile folder: a save,
    // a merge, a sign-out and a state read each see them whole.
    mutable std::mutex mutex_;
};

}  // namespace tessary::engine
