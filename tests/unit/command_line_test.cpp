// The Windows command-line joiner, checked by splitting its output back with
// a reference splitter written from the documented CommandLineToArgvW rules.
#include <gtest/gtest.h>

#include <random>

#include "platform/command_line.hpp"
#include "windows_command_line.hpp"

using tessary::platform::join_windows_command_line;
using tessary::test::split_like_windows;

// Fixes the exact text, so needless quoting fails here although it would survive the round trips
// below.
TEST(CommandLine, JoinsToTheExpectedText) {
    struct Case {
        std::vector<std::string> arguments;
        std::string line;
    };
    const Case cases[] = {
        {{"yt-dlp.exe", "--verbose"}, "yt-dlp.exe --verbose"},
        {{"a", ""}, "a \"\""},
        {{"two words"}, "\"two words\""},
        {{"tab\there"}, "\"tab\there\""},
        {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
        {{"no\"space"}, "no\\\"space"},
        {{"C:\\dir\\"}, "C:\\dir\\"},
        {{"C:\\my dir\\"}, "\"C:\\my dir\\\\\""},
        {{"a\\\\\"b"}, "a\\\\\\\\\\\"b"},
        {{"D:/Media/%(title)s - [%(height)sp].%(ext)s"}, "\"D:/Media/%(title)s - [%(height)sp].%(ext)s\""},
    };
    for (const auto& c : cases) EXPECT_EQ(join_windows_command_line(c.arguments), c.line);
}

TEST(CommandLine, RoundTripsThroughTheWindowsSplitter) {
    const std::vector<std::vector<std::string>> cases = {
        {""},
        {"", "", ""},
        {"plain", "with space", "with\ttab"},
        {"\"", "\"\"", "a\"b\"c", " \" "},
        {"\\", "\\\\", "ends\\", "ends with space\\", "ends with two\\\\", "\\\"", "\\\\\"", "x\\\\\\\" y"},
        {"C:\\Program Files\\Tessary\\", "\\\\server\\share\\"},
        {"naïve", "日本語 タイトル", "emoji 😀", "\xc3\xa9\\\""},
        {"ffmpeg -y -i {} {}.png && del {}"},
    };
    for (const auto& arguments : cases) {
        auto line = join_windows_command_line(arguments);
        // Compares whole lists, so an empty argument that vanished or two that ran together would
        // show.
        EXPECT_EQ(split_like_windows(line), arguments) << line;
    }
}

TEST(CommandLine, RandomArgumentsRoundTrip) {
    // Arguments built from the characters that matter to the rules.
    const std::string alphabet = "ab \t\\\"";
    // A fixed seed, so a failing round comes back on every run.
    std::mt19937 random(20261215);
    for (int round = 0; round < 2000; ++round) {
        std::vector<std::string> arguments(1 + random() % 4);
        for (auto& argument : arguments) {
            // 0 to 7 characters, so empty arguments turn up as well.
            std::size_t length = random() % 8;
            for (std::size_t i = 0; i < length; ++i) argument += alphabet[random() % alphabet.size()];
        }
        auto line = join_windows_command_line(arguments);
        // Stops at the first failure and prints its line, instead of reporting up to 2000 of them.
        ASSERT_EQ(split_like_windows(line), arguments) << line;
    }
}
