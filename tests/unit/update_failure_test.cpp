#include "engine/tools/update_failure.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessary::engine {
namespace {

TEST(UpdateFailureAdvice, SaysWhatHappenedAndWhatToDoForEachKind) {
    using enum UpdateFailureKind;
    struct Case {
        UpdateFailureKind kind;
        std::string words;
    };
    const std::vector<Case> cases = {
        {unreachable, "Could not reach github.com: check your connection and try again."},
        {stalled, "The download stopped: no data for 30 s. Try again later."},
        {error_status, "The server github.com answered with an error (HTTP 503). Try again later."},
        {insecure, "The secure connection to github.com could not be made or checked, so nothing was downloaded. "
                   "Check the computer's date and any proxy, then try again."},
        {broken_off, "The connection to github.com broke off during the download. Try again."},
        {checksum_mismatch, "The downloaded yt-dlp does not match the checksum its release lists, so it was not "
                            "installed. Try again later."},
        {not_a_program, "The file downloaded from github.com is not a program for this system, so it was not "
                        "installed."},
        {not_writable, "Could not save the new yt-dlp in the tool folder /home/u/TessaryDownloader/bin: check "
                       "that you may write to it and that the disk has room."},
        {bad_release, "The release information from github.com could not be read. Try again later."},
        {cancelled, "Update cancelled."},
        // Nothing better to say than the failure's own words.
        {other, "https://github.com/x: something {host} odd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        const UpdateFailure failure{"yt-dlp", c.kind, "https://github.com/x: something {host} odd", "github.com",
                                    "/home/u/TessaryDownloader/bin", 503, std::chrono::seconds(30)};
        EXPECT_EQ(failure_advice(failure), c.words);
    }
}

TEST(UpdateFailureAdvice, NamesTheHostOfTheReleaseAddress) {
    // The host ends at a port, path or query, and a user before @ is dropped. Brackets stay, so
    // the colons inside [::1] are not taken for a port. Text without a scheme comes back whole,
    // which leaves the advice something to name.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://github.com/yt-dlp/yt-dlp/releases/latest/download/", "github.com"},
        {"https://codeberg.org:443/api/v1", "codeberg.org"},
        {"https://127.0.0.1:4321/yt/", "127.0.0.1"},
        {"https://[::1]:4321/yt/", "[::1]"},
        {"https://user@host.example?x", "host.example"},
        {"no address", "no address"},
    };
    for (const auto& [url, host] : cases) EXPECT_EQ(host_of(url), host) << url;
}

}  // namespace
}  // namespace tessary::engine
