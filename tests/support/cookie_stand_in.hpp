#pragma once
// For tables of tool arguments that name the cookie file "/c.txt": a real
// file stands in for it, and what the tool got in its place is checked to be
// a private copy (in the copies folder, gone once the job ended) and shown
// as "/c.txt" again.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/cookies/cookie_copy.hpp"
#include "platform/utf8_path.hpp"
#include "scratch_folder.hpp"

namespace tessary::test {

class CookieStandIn {
public:
    static constexpr const char* NAME = "/c.txt";

    CookieStandIn() : places_(engine::cookie_places(folder_ / "data")) {
        write_bytes(file(), "# Netscape HTTP Cookie File\n");
    }

    const engine::CookiePlaces& places() const { return places_; }
    std::filesystem::path file() const { return folder_ / "c.txt"; }

    // The options with the real file's path in place of "/c.txt".
    std::string options(std::string options) const {
        const std::string real = platform::utf8_from_path(file());
        for (std::size_t at = options.find(NAME); at != std::string::npos; at = options.find(NAME, at + real.size()))
            options.replace(at, std::string(NAME).size(), real);
        return options;
    }

    // The tool's arguments with its cookie file checked and named "/c.txt",
    // and without the list of saved files a yt-dlp run writes (checked to be
    // a file of the run's own, gone once the job ended).
    std::vector<std::string> arguments(std::vector<std::string> args) const {
        for (std::size_t i = 0; i + 2 < args.size(); ++i) {
            if (args[i] != "--print-to-file") continue;
            EXPECT_EQ(args[i + 1], "after_move:filepath");
            const std::filesystem::path given = platform::path_from_utf8(args[i + 2]);
            EXPECT_EQ(given.parent_path(), places_.copies_folder.parent_path() / "final-paths");
            EXPECT_FALSE(std::filesystem::exists(given)) << "the list goes with its run";
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 3);
            break;
        }
        for (std::size_t i = 0; i + 1 < args.size(); ++i) {
            if (args[i] != "--cookies") continue;
            const std::filesystem::path given = platform::path_from_utf8(args[i + 1]);
            EXPECT_EQ(given.parent_path(), places_.copies_folder) << "the tool gets a private copy";
            EXPECT_FALSE(std::filesystem::exists(given)) << "the copy goes with its job";
            args[i + 1] = NAME;
        }
        return args;
    }

private:
    ScratchFolder folder_;
    engine::CookiePlaces places_;
};

}  // namespace tessary::test
