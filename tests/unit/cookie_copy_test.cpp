#include "engine/cookies/cookie_copy.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/cookies/cookie_file.hpp"
#include "platform/utf8_path.hpp"
#include "scratch_folder.hpp"

namespace tessary::engine {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::ScratchFolder;
using test::write_bytes;

std::size_t files_in(const fs::path& folder) {
    // With an error code, exists() reports trouble without throwing. A folder that was never made
    // counts as holding 0 files.
    std::error_code ignored;
    if (!fs::exists(folder, ignored)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(CookieCopy, ARunGetsAPrivateCopyThatGoesWithIt) {
    ScratchFolder folder;
    const CookiePlaces places = cookie_places(folder / "data");
    const fs::path mine = folder / platform::path_from_utf8("mes cookies ✓.txt");
    write_bytes(mine, "# Netscape HTTP Cookie File\n");
    // Outlives the copy object, so its path can still be checked after the object is gone.
    std::optional<fs::path> copied;
    {
        CookieCopy copy(places, mine);
        copied = copy.path();
        EXPECT_EQ(copy.path().parent_path(), places.copies_folder);
        EXPECT_EQ(read_bytes(copy.path()), read_bytes(mine));
#ifndef _WIN32
        EXPECT_EQ(fs::status(copy.path()).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
#endif
        write_bytes(copy.path(), "");  // what a killed yt-dlp leaves
    }
    EXPECT_FALSE(fs::exists(*copied));
    // Emptying the copy above must not reach the original, as it would if the copy were a link to
    // it.
    EXPECT_EQ(read_bytes(mine), "# Netscape HTTP Cookie File\n");
}

TEST(CookieCopy, ASourceThatCannotBeCopiedIsSaidAndLeavesNothing) {
    ScratchFolder folder;
    const CookiePlaces places = cookie_places(folder / "data");
    fs::create_directories(folder / "a folder");
    // Two ways to fail: a source that is not there, and one that exists but is a folder.
    for (const fs::path& source : {folder / "missing.txt", folder / "a folder"}) {
        try {
            CookieCopy copy(places, source);
            ADD_FAILURE() << source;
        } catch (const CookieCopyError& e) {
            EXPECT_NE(std::string(e.what()).find(platform::utf8_from_path(source)), std::string::npos) << e.what();
        }
    }
    // A constructor that throws gets no destructor call, so it has to clear away a partly made
    // copy itself.
    EXPECT_EQ(files_in(places.copies_folder), 0u);
}

// The signed-in profile keeps a cookie that has run out so that the panel
// can say the site needs a new sign-in, but a tool never gets it: yt-dlp
// would send it as if it counted.
TEST(CookieCopy, TheSignedInProfilesCopyLeavesOutCookiesThatHaveRunOut) {
    ScratchFolder folder;
    const CookiePlaces places = cookie_places(folder / "data");
    fs::create_directories(places.signed_in_file.parent_path());
    const std::string in_a_year = std::to_string(seconds_now() + 365 * 24 * 3600);
    write_bytes(places.signed_in_file, "# Netscape HTTP Cookie File\n"
                                       "old.test\tFALSE\t/\tFALSE\t1577836800\tgone\t1\n"
                                       "new.test\tFALSE\t/\tFALSE\t" + in_a_year + "\tgood\t2\n"
                                       "new.test\tFALSE\t/\tFALSE\t0\tsession\t3\n"
                                       "far.test\tFALSE\t/\tFALSE\t9223372036854775\tnever\t4\n");
    CookieCopy copy(places, places.signed_in_file);
    std::vector<std::string> names;
    for (const Cookie& cookie : read_cookie_file(copy.path()).cookies) names.push_back(cookie.name);
    EXPECT_EQ(names, (std::vector<std::string>{"good", "session", "never"}));
    EXPECT_NE(read_bytes(places.signed_in_file).find("gone"), std::string::npos) << "the profile keeps it";
}

TEST(CookieCopy, LeftoversAreRemovedAtTheNextStart) {
    ScratchFolder folder;
    const CookiePlaces places = cookie_places(folder / "data");
    fs::create_directories(places.copies_folder);
    write_bytes(places.copies_folder / "0123abcd.txt", "left by a crash");
    // Lies outside the copies folder's content, so the cleanup must leave it alone.
    write_bytes(places.signed_in_file, "kept");
    remove_leftover_cookie_copies(places);
    EXPECT_EQ(files_in(places.copies_folder), 0u);
    EXPECT_EQ(read_bytes(places.signed_in_file), "kept");
    remove_leftover_cookie_copies(cookie_places(folder / "never made"));  // no folder: nothing to do
}

}  // namespace
}  // namespace tessary::engine
