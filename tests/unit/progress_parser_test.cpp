// Reading tool output: line splitting, UTF-8 repair and progress records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/line_splitter.hpp"
#include "engine/progress_parser.hpp"
#include "engine/utf8.hpp"

using tessary::Json;
using namespace tessary::engine;

namespace {

struct ProgressCase {
    const char* what;
    std::string line;
    // Empty when the line must yield no record; else percent, speed, eta.
    std::vector<std::string> expected;
};

const ProgressCase PROGRESS_CASES[] = {
    // Records as yt-dlp writes them.
    {"plain record", "[download]  26.0% of   57.62KiB at   14.09MiB/s ETA 00:00  \n", {"26.0%", "14.09MiB/s", "00:00"}},
    {"fragment record", "[download]   1.4% of ~  71.60KiB at  467.18KiB/s ETA 00:00 (frag 0/1)\n",
     {"1.4%", "467.18KiB/s", "00:00"}},
    {"long eta", "[download]  50.5% of 1.00GiB at 1.23MiB/s ETA 01:02:03\n", {"50.5%", "1.23MiB/s", "01:02:03"}},
    {"unknown speed and eta", "[download]   0.0% of 10.00MiB at  Unknown B/s ETA Unknown\n", {"0.0%", "Unknown B/s", "..."}},
    {"whole-number percentage", "[download] 100% of   57.62KiB in 00:00:00 at 10.06MiB/s\n", {}},
    {"no percentage", "[download]    3.00KiB at  Unknown B/s (00:00:00)\n", {}},
    {"destination line", "[download] Destination: /tmp/x - [240p].mp4\n", {}},
    {"white space before [download]", " \t [download]  5.5% of 1MiB at 2MiB/s ETA 00:01\n", {"5.5%", "2MiB/s", "00:01"}},
    {"unicode space before [download]", "\xE3\x80\x80[download]  5.5%\n", {"5.5%", "...", "..."}},
    {"[download] later in the line", "[info] [download] 5.5% at 1MiB/s ETA 00:01\n", {}},
    {"no at", "[download]  7.0% of 1MiB ETA 00:05\n", {"7.0%", "...", "..."}},
    {"no ETA", "[download]  7.0% of 1MiB at 1MiB/s\n", {"7.0%", "...", "..."}},
    {"ETA without digits", "[download]  7.0% at 1MiB/s ETA --:--\n", {"7.0%", "1MiB/s", "..."}},
    {"speed of white space only is trimmed to nothing", "[download]  26.0% at  '4 ETA 00:00\n", {"26.0%", "", "00:00"}},
    {"first decimal percentage wins", "[download] 1% then 2.50% then 3.75% at 1KiB/s ETA 00:02\n", {"2.50%", "1KiB/s", "00:02"}},
    {"non-ASCII digits are digits", "[download] \xD9\xA3.\xD9\xA5% at 1\xD9\xA2KiB/s ETA 0\xD9\xA1:00\n",
     {"\xD9\xA3.\xD9\xA5%", "1\xD9\xA2KiB/s", "0\xD9\xA1:00"}},
    {"word characters in speed are Unicode", "[download] 1.0% at 5\xC3\xA9/s ETA 00:01\n", {"1.0%", "5\xC3\xA9/s", "00:01"}},
    {"not a download line", "[youtube] abc: Downloading webpage\n", {}},
};

std::vector<std::string> split(const std::vector<std::string>& pieces) {
    std::vector<std::string> lines;
    LineSplitter splitter([&](const std::string& line) { lines.push_back(line); });
    for (const std::string& piece : pieces) splitter.feed(piece);
    splitter.finish();
    return lines;
}

}  // namespace

TEST(ProgressParser, MakesRecordsOfPercentageLinesOnly) {
    for (const ProgressCase& c : PROGRESS_CASES) {
        std::optional<Json> record = parse_progress_line(c.line);
        if (c.expected.empty()) {
            EXPECT_FALSE(record) << c.what << ": " << record->dump();
            continue;
        }
        ASSERT_TRUE(record) << c.what;
        Json expected = Json::object();
        expected["status"] = "downloading";
        expected["_percent_str"] = c.expected[0];
        expected["_speed_str"] = c.expected[1];
        expected["_eta_str"] = c.expected[2];
        // dump() compares member order too.
        EXPECT_EQ(record->dump(), expected.dump()) << c.what;
    }
}

TEST(LineSplitter, EndsLinesAtLineFeedCarriageReturnAndBoth) {
    EXPECT_EQ(split({"a\nb\rc\r\nd"}), (std::vector<std::string>{"a\n", "b\n", "c\n", "d"}));
    // Progress records separated by "\r" only, the last ended by "\n".
    EXPECT_EQ(split({"\r[download] 1.0%\r[download] 2.0%\n"}),
              (std::vector<std::string>{"\n", "[download] 1.0%\n", "[download] 2.0%\n"}));
    EXPECT_EQ(split({"\n\n"}), (std::vector<std::string>{"\n", "\n"}));
    EXPECT_EQ(split({"\r\r\n"}), (std::vector<std::string>{"\n", "\n"}));
    // No other character ends a line.
    EXPECT_EQ(split({"a\vb\fc\x1c" "d\xC2\x85" "e\xE2\x80\xA8" "f\n"}),
              (std::vector<std::string>{"a\vb\fc\x1c" "d\xC2\x85" "e\xE2\x80\xA8" "f\n"}));
}

TEST(LineSplitter, JoinsPiecesAcrossReads) {
    // A "\r\n" split over two reads is one line end.
    EXPECT_EQ(split({"one\r", "\ntwo\n"}), (std::vector<std::string>{"one\n", "two\n"}));
    EXPECT_EQ(split({"one\r", "two\r", "", "\n"}), (std::vector<std::string>{"one\n", "two\n"}));
    EXPECT_EQ(split({"par", "tial", " line\n"}), (std::vector<std::string>{"partial line\n"}));
    // A multi-byte character split over two reads survives.
    EXPECT_EQ(split({"caf\xC3", "\xA9\n"}), (std::vector<std::string>{"caf\xC3\xA9\n"}));
    // Output ending in "\r" still hands on its last line.
    EXPECT_EQ(split({"last\r"}), (std::vector<std::string>{"last\n"}));
    EXPECT_EQ(split({"no end"}), (std::vector<std::string>{"no end"}));
    EXPECT_EQ(split({}), (std::vector<std::string>{}));
}

TEST(Utf8, ReplacesEachBadSequenceWithOneReplacementCharacter) {
    const std::string R = "\xEF\xBF\xBD";
    struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"plain ascii", "plain ascii"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a\xFF" "b", "a" + R + "b"},
        {"\xC3", R},                       // cut short at the end
        {"\xC3(", R + "("},                // lead byte without continuation
        {"\xE2\x82(", R + "("},            // maximal subpart of two bytes is one replacement
        {"\xF0\x9F\x98", R},               // three of four bytes
        {"\x80\x80", R + R},               // lone continuation bytes, one each
        {"\xC0\xAF", R + R},               // overlong form
        {"\xED\xA0\x80", R + R + R},       // surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(utf8::sanitize(c.bytes), c.text) << c.bytes;
    EXPECT_EQ(utf8::from_wide(utf8::to_wide("\xC3\xA9\xF0\x9F\x98\x80")), "\xC3\xA9\xF0\x9F\x98\x80");
}
