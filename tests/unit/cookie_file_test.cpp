#include "engine/cookies/cookie_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/cookies/cookie_copy.hpp"
#include "engine/cookies/sign_in_cookies.hpp"
#include "platform/files.hpp"
#include "scratch_folder.hpp"
#ifndef _WIN32
#include <sys/stat.h>

#include "file_size_limit.hpp"
#endif

namespace tessary::engine {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::ScratchFolder;
using test::write_bytes;

Cookie cookie(std::string domain, std::string name, std::string value, std::int64_t expires = 0) {
    Cookie made;
    made.domain = std::move(domain);
    // Reads made.domain and not the parameter, which was moved from on the line before. A leading
    // dot means that the cookie also goes to subdomains.
    made.include_subdomains = made.domain.starts_with('.');
    made.name = std::move(name);
    made.value = std::move(value);
    made.expires = expires;
    return made;
}

// Compares field by field, so a round trip that loses a flag or the path is noticed, not just a
// changed value.
bool same(const Cookie& a, const Cookie& b) {
    return a.domain == b.domain && a.include_subdomains == b.include_subdomains && a.path == b.path &&
           a.secure == b.secure && a.http_only == b.http_only && a.expires == b.expires && a.name == b.name &&
           a.value == b.value;
}

TEST(CookieFile, WhatFitsReadsBackAsWrittenAndTheRestIsCounted) {
    ScratchFolder folder;
    // Spaces, "=", ";", quotes and é are all fine in a value. Only what would break the
    // tab-separated lines or the UTF-8 text has to be left out.
    Cookie secure = cookie(".example.com", "sid", "a b=c;d \"é\"", 1'900'000'000);
    secure.secure = true;
    secure.http_only = true;
    secure.path = "/members";
    Cookie host_only = cookie("media.example.org", "token", "");
    std::vector<Cookie> kept = {secure, host_only};

    std::vector<Cookie> given = kept;
    for (auto [field, bad] : std::vector<std::pair<int, std::string>>{
             {0, "a\tb"}, {1, "line\nbreak"}, {2, "carriage\rreturn"}, {3, std::string("\xff\xfe", 2)},
             {1, std::string("cut \xe2\x82", 5)}, {0, ""}}) {
        Cookie bad_cookie = cookie("bad.example", "name", "value");
        // The number in each pair picks the field to spoil: 0 domain, 1 name, 2 value, 3 path. The
        // other fields stay good, so the cookie is left out for that one fault.
        std::string* fields[] = {&bad_cookie.domain, &bad_cookie.name, &bad_cookie.value, &bad_cookie.path};
        *fields[field] = bad;
        given.push_back(bad_cookie);
    }
    const CookieFileWrite counts = write_cookie_file(folder / "cookies.txt", given);
    EXPECT_EQ(counts.written, 2u);
    // One for each pair above: a tab, a line feed, a carriage return, bytes that are not UTF-8, a
    // character cut after its first byte, and an empty domain.
    EXPECT_EQ(counts.left_out, 6u);

    const std::string text = read_bytes(folder / "cookies.txt");
    EXPECT_TRUE(text.starts_with("# Netscape HTTP Cookie File\n"));
    // HttpOnly has no column of its own: it is a prefix on the domain, and such a line must not be
    // taken for a comment although it begins with "#".
    EXPECT_NE(text.find("#HttpOnly_.example.com\tTRUE\t/members\tTRUE\t1900000000\tsid\t"), std::string::npos);
    // A session cookie has expiry 0, and an empty value still leaves its tab at the end of the
    // line.
    EXPECT_NE(text.find("\nmedia.example.org\tFALSE\t/\tFALSE\t0\ttoken\t\n"), std::string::npos);

    const CookieFileRead read = read_cookie_file(folder / "cookies.txt");
    // front() on an empty list does no harm here: GoogleTest evaluates the streamed words only
    // when the expectation fails.
    EXPECT_TRUE(read.errors.empty()) << read.errors.front();
    ASSERT_EQ(read.cookies.size(), kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_TRUE(same(read.cookies[i], kept[i])) << i;
}

TEST(CookieFile, ASubdomainCookieWithoutItsDotGetsOne) {
    Cookie loose = cookie("example.com", "a", "1");
    // Contradicts the domain, which has no dot. The reader refuses such a pair of fields, so the
    // writer has to add the dot for the line to be read back.
    loose.include_subdomains = true;
    CookieFileWrite counts;
    const CookieFileRead read = read_cookie_text(cookie_file_text({loose}, counts));
    ASSERT_EQ(read.cookies.size(), 1u);
    EXPECT_EQ(read.cookies[0].domain, ".example.com");
    EXPECT_TRUE(read.cookies[0].include_subdomains);
}

TEST(CookieFile, FormatErrorsAreSaidInWords) {
    const std::string header = "# Netscape HTTP Cookie File\n";
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"", "The file is not a cookie file: it is empty."},
        {"{\"cookies\": []}\n", "The file is not a cookie file: its first line is not \"# Netscape HTTP Cookie File\"."},
        {header + "\n# comment\n.a.com\tTRUE\t/\tFALSE\t0\tn\n", "line 4: 6 fields where a cookie has 7"},
        {header + "a.com\tyes\t/\tFALSE\t0\tn\tv\n", "line 2: the second and fourth fields must be TRUE or FALSE"},
        {header + "a.com\tTRUE\t/\tFALSE\t0\tn\tv\n",
         "line 2: the second field must be TRUE exactly when the domain begins with a dot"},
        {header + "a.com\tFALSE\t/\tFALSE\tsoon\tn\tv\r\n", "line 2: the expiry (fifth field) is not a number of seconds"},
        {header + "a.com\tFALSE\t/\tFALSE\t0\tn\t\xff\n", "line 2: not UTF-8 text"},
    };
    for (const Case& each : cases) {
        const CookieFileRead read = read_cookie_text(each.text);
        ASSERT_FALSE(read.errors.empty()) << each.text;
        EXPECT_EQ(read.errors.front(), each.error);
    }

    // Many bad lines: the first few are named, the rest counted.
    std::string many = header;
    for (int i = 0; i < 25; ++i) many += "junk\n";
    many += "a.com\tFALSE\t/\tFALSE\t\tn\tv\n";  // an empty expiry is a session cookie
    const CookieFileRead read = read_cookie_text(many);
    // The one extra element is the closing line with the count. 25 bad lines less the 15 counted
    // there leaves 10 that are named.
    ASSERT_EQ(read.errors.size(), max_cookie_file_errors + 1);
    EXPECT_EQ(read.errors.back(), "and 15 more lines with errors");
    // Bad lines do not stop the reading: the good cookie after them is still taken.
    EXPECT_EQ(read.cookies.size(), 1u);
}

TEST(CookieFile, AMissingOrHugeFileIsAnError) {
    ScratchFolder folder;
    EXPECT_TRUE(read_cookie_file(folder / "none.txt").errors.front().starts_with("The cookie file cannot be read: "));
    fs::resize_file((write_bytes(folder / "huge.txt", "# HTTP Cookie File\n"), folder / "huge.txt"),
                    max_cookie_file_bytes + 1);
    EXPECT_EQ(read_cookie_file(folder / "huge.txt").errors.front(),
              "The file is not a cookie file: it is larger than 64 MiB.");
}

#ifndef _WIN32
TEST(CookieFile, OnlyTheUserCanReadItAndAFailedWriteKeepsTheOldFile) {
    ScratchFolder folder;
    const fs::path file = folder / "cookies.txt";
    write_cookie_file(file, {cookie("a.com", "n", "old")});
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    const std::string old = read_bytes(file);

    std::vector<Cookie> many(5000, cookie("a.com", "n", std::string(100, 'v')));
    {
        test::FileSizeLimit full_disk(4096);
        EXPECT_THROW(write_cookie_file(file, many), std::system_error);
    }
    EXPECT_EQ(read_bytes(file), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}
#endif

#ifndef _WIN32
// Every file and folder that holds sign-in data is the user's alone, even
// when the program starts with a umask that takes nothing away.
TEST(SignInCookies, WhatHoldsSignInDataIsTheUsersAloneWhateverTheUmask) {
    ScratchFolder folder;
    const mode_t old_umask = ::umask(0);
    SignInCookies store(folder / "data");
    store.merge({cookie("a.com", "n", "v")});
    fs::create_directories(folder / "data" / "cookie-copies");
    fs::permissions(folder / "data" / "cookie-copies", fs::perms::all);  // as an older run left it
    std::optional<fs::path> copy_file;
    {
        CookieCopy copy(cookie_places(folder / "data"), store.cookie_file());
        copy_file = copy.path();
        EXPECT_EQ(fs::status(copy.path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
    platform::create_private_folder(store.profile_folder());
    ::umask(old_umask);

    for (const char* name : {"signin-cookies.txt", "signin-cookies.json"}) {
        EXPECT_EQ(fs::status(folder / "data" / name).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write) << name;
    }
    for (const fs::path& each : {store.profile_folder(), folder / "data" / "cookie-copies"})
        EXPECT_EQ(fs::status(each).permissions() & fs::perms::all, fs::perms::owner_all) << each;
}
#endif

TEST(SignInCookies, StateCountsSitesAndSignOutClearsEverything) {
    ScratchFolder folder;
    SignInCookies store(folder / "data");
    EXPECT_EQ(store.state()["signed_in"], false);
    EXPECT_EQ(store.state()["sites"].size(), 0u);

    fs::create_directories(store.profile_folder() / "Default");
    write_bytes(store.profile_folder() / "Default" / "Cookies", "x");
    const CookieMerge counts = store.merge({cookie(".Example.com", "a", "secret-value", 4'000'000'000),
                                            cookie("example.com", "b", "v", 3'900'000'000),
                                            cookie("example.com", "c", "v"), cookie("other.org", "d", "v"),
                                            cookie("other.org", "e", "tab\there")});
    EXPECT_EQ(counts.written, 4u);
    EXPECT_EQ(counts.left_out, 1u);
    EXPECT_EQ(counts.sites, 2u);

    const Json state = store.state();
    EXPECT_EQ(state["signed_in"], true);
    EXPECT_TRUE(state["signed_in_at"].is_number_integer());
    EXPECT_EQ(state["sites"], Json::parse(R"([
        {"domain": "example.com", "cookies": 3, "expired": 0, "expiry": "date", "earliest_expiry": 3900000000},
        {"domain": "other.org", "cookies": 1, "expired": 0, "expiry": "session", "earliest_expiry": null}])"));
    EXPECT_EQ(state.dump().find("secret"), std::string::npos);

    store.sign_out();
    EXPECT_FALSE(fs::exists(store.cookie_file()));
    EXPECT_FALSE(fs::exists(store.profile_folder()));
    EXPECT_EQ(store.state()["signed_in"], false);
    store.sign_out();  // nothing left to remove is no failure
}

// A sign-in window's cookies after an import (or the other way round): the
// sites the new cookies belong to get them in place of their old ones; every
// other site stays as it was. The counts are of the new cookies alone.
TEST(SignInCookies, AMergeReplacesTheCookiesOfTheSitesItBringsAndKeepsTheRest) {
    ScratchFolder folder;
    SignInCookies store(folder.path());
    store.merge({cookie("a.com", "n", "old"), cookie("a.com", "stale", "1"), cookie("b.org", "x", "1"),
                 cookie(".c.net", "y", "1"), cookie("d.io", "z", "1")});
    const CookieMerge counts =
        store.merge({cookie("a.com", "n", "first"), cookie(".A.com", "m", "v"), cookie("a.com", "n", "new"),
                     cookie("d.io", "z", "line\nbreak")});
    EXPECT_EQ(counts.written, 2u);  // the second "n" takes the first one's place
    EXPECT_EQ(counts.left_out, 1u);
    EXPECT_EQ(counts.sites, 1u);

    std::vector<std::string> kept;
    for (const Cookie& each : read_cookie_file(store.cookie_file()).cookies)
        kept.push_back(each.domain + " " + each.name + "=" + each.value);
    // d.io's cookie from the window could not be written: its old one is
    // gone all the same, since the window no longer holds it.
    EXPECT_EQ(kept, (std::vector<std::string>{"b.org x=1", ".c.net y=1", "a.com n=new", ".A.com m=v"}));
}

// What the panel says of a site's cookies: their soonest end while they are
// good, and when they have all run out, that the site needs a new sign-in.
// An end past the year 9999 (Firefox's "never" is 2^63-1 milliseconds) is
// "never", not a date the page cannot hold.
TEST(SignInCookies, EachSiteSaysWhenItsCookiesEnd) {
    const std::int64_t year_2020 = 1'577'836'800;
    const std::int64_t far_future = std::numeric_limits<std::int64_t>::max() / 1000;
    const std::int64_t in_a_year = seconds_now() + 365 * 24 * 3600;
    struct Case {
        std::vector<std::int64_t> expiries;  // 0: a session cookie
        std::size_t expired;
        std::string expiry;
        Json earliest;
    };
    const std::vector<Case> cases = {
        {{year_2020}, 1, "expired", nullptr},
        {{year_2020, in_a_year}, 1, "date", in_a_year},
        {{far_future}, 0, "never", nullptr},
        {{far_future, in_a_year}, 0, "date", in_a_year},
        {{last_dated_expiry}, 0, "date", last_dated_expiry},
        {{last_dated_expiry + 1}, 0, "never", nullptr},
        {{year_2020, 0}, 1, "session", nullptr},
        {{far_future, 0}, 0, "never", nullptr},
    };
    for (const Case& each : cases) {
        ScratchFolder folder;
        SignInCookies store(folder.path());
        std::vector<Cookie> cookies;
        for (std::int64_t expiry : each.expiries)
            cookies.push_back(cookie("site.test", "c" + std::to_string(cookies.size()), "v", expiry));
        store.merge(cookies);
        const Json site = store.state()["sites"][0];
        SCOPED_TRACE(site.dump());
        EXPECT_EQ(site["expired"], each.expired);
        EXPECT_EQ(site["expiry"], each.expiry);
        EXPECT_EQ(site["earliest_expiry"], each.earliest);
    }
}

}  // namespace
}  // namespace tessary::engine
