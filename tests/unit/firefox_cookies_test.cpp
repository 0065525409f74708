#include "engine/cookies/firefox_cookies.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "scratch_folder.hpp"

namespace tessary::engine {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;

// Firefox's table, as far as the import reads it (Firefox has more columns).
constexpr const char* moz_cookies =
    "CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, originAttributes TEXT NOT NULL DEFAULT '', name TEXT, "
    "value TEXT, host TEXT, path TEXT, expiry INTEGER, lastAccessed INTEGER, creationTime INTEGER, "
    "isSecure INTEGER, isHttpOnly INTEGER, inBrowserElement INTEGER DEFAULT 0, sameSite INTEGER DEFAULT 0);";

// Plays the part of Firefox: the connection stays open as long as the object lives, so a test can
// hold a lock during the import.
class Database {
public:
    explicit Database(const fs::path& file) { EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK); }
    ~Database() { sqlite3_close(db_); }
    // A failed assertion leaves this function only; the test that called it goes on.
    void run(const std::string& sql) { ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_); }

private:
    sqlite3* db_ = nullptr;
};

TEST(FirefoxCookies, ReadsEveryCookieWithExpiryInSecondsOrMilliseconds) {
    ScratchFolder folder;
    const fs::path file = folder / "cookies.sqlite";
    Database firefox(file);
    firefox.run(moz_cookies);
    firefox.run("INSERT INTO moz_cookies (name, value, host, path, expiry, isSecure, isHttpOnly) VALUES "
                "('sid', 'abc', '.example.com', '/', 1900000000, 1, 1), "
                "('pref', 'x y', 'www.example.org', '/a', 1900000000123, 0, 0), "
                "('big', '" + std::string(20000, 'v') + "', 'a.com', '/', 0, 0, 0)");
    // Firefox reads and writes in WAL mode and keeps the database open: the
    // import reads what the log holds too, while the writer still holds it.
    firefox.run("PRAGMA journal_mode=WAL; INSERT INTO moz_cookies (name, value, host, path, expiry, isSecure, "
                "isHttpOnly) VALUES ('late', '1', 'late.net', '/', 1800000000, 0, 0)");
    firefox.run("BEGIN EXCLUSIVE");

    const FirefoxCookies read = read_firefox_cookies(file);
    const std::vector<Cookie>& cookies = read.cookies;
    ASSERT_EQ(cookies.size(), 3u);
    EXPECT_EQ(read.too_large, 1u);  // the 20 KB one, left out and counted
    EXPECT_EQ(cookies[0].domain, ".example.com");
    EXPECT_TRUE(cookies[0].include_subdomains && cookies[0].secure && cookies[0].http_only);
    EXPECT_EQ(cookies[0].expires, 1'900'000'000);
    EXPECT_EQ(cookies[0].name, "sid");
    EXPECT_EQ(cookies[0].value, "abc");
    EXPECT_EQ(cookies[1].domain, "www.example.org");
    EXPECT_FALSE(cookies[1].include_subdomains || cookies[1].secure || cookies[1].http_only);
    EXPECT_EQ(cookies[1].path, "/a");
    EXPECT_EQ(cookies[1].expires, 1'900'000'000);
    EXPECT_EQ(cookies[2].name, "late");
    firefox.run("COMMIT");
}

TEST(FirefoxCookies, WhatCannotBeReadIsSaidInWords) {
    ScratchFolder folder;
    // Starts with the words of a real database but goes on with filler, so the failure comes from
    // SQLite and not from a missing file.
    test::write_bytes(folder / "corrupt.sqlite", "SQLite format 3" + std::string(4096, '\x7f'));
    // The temporary closes the database at the end of this statement, before the import opens it.
    Database(folder / "other.sqlite").run("CREATE TABLE moz_places (id INTEGER)");
    struct Case {
        fs::path file;
        std::string words;
    };
    for (const Case& each : {Case{folder / "none.sqlite", "There is no Firefox cookie database at "},
                             Case{folder / "corrupt.sqlite", "is not a Firefox cookie database that can be read ("},
                             Case{folder / "other.sqlite", "(The database cannot be read: no such table: moz_cookies)"}}) {
        try {
            read_firefox_cookies(each.file);
            ADD_FAILURE() << each.file;
        } catch (const FirefoxCookiesError& e) {
            // Searches inside the message, because the path and SQLite's own reason stand around
            // these words.
            EXPECT_NE(std::string(e.what()).find(each.words), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace tessary::engine
