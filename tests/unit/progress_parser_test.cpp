// Reading tool output: line splitting, UTF-8 repair and progress records.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/line_splitter.hpp"
#include "engine/jobs/progress_parser.hpp"
#include "base/utf8.hpp"
#include "regex_progress_reference.hpp"

using tessary::Json;
using namespace tessary::engine;
using tessary::LineSplitter;
namespace utf8 = tessary::utf8;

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

// Lines generated for comparing the reader with the reference: tool output
// as it comes, with its digits and spaces swapped for other scripts' ones,
// near misses, cut lines, long runs and broken UTF-8.
class LineGenerator {
public:
    explicit LineGenerator(std::uint64_t seed) : state_(seed) {}

    std::string next() {
        // Long runs are few: a regex search over a run can take time
        // growing with the square of its length.
        if (below(25) == 0) return with_long_run(below(2) ? record() : soup());
        switch (below(4)) {
            case 0: return soup();
            case 1: return record();
            case 2: return near_miss();
            default: return cut(record());
        }
    }

private:
    // splitmix64: the same numbers on every platform.
    std::uint64_t random() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t bound) { return static_cast<std::size_t>(random() % bound); }
    template <class List>
    const std::string& pick(const List& list) {
        return list[below(std::size(list))];
    }

    // ASCII digits, and decimal digits of other scripts in one to four bytes.
    inline static const std::string DIGITS[] = {
        "0", "1", "2", "5", "9",
        "\xD9\xA3",              // ARABIC-INDIC DIGIT THREE
        "\xDF\x80",              // NKO DIGIT ZERO
        "\xE0\xA5\xAD",          // DEVANAGARI DIGIT SEVEN
        "\xEF\xBC\x92",          // FULLWIDTH DIGIT TWO
        "\xF0\x9D\x9F\x96",      // MATHEMATICAL DOUBLE-STRUCK DIGIT EIGHT
        "\xF0\x9E\xA5\x91",      // ADLAM DIGIT ONE
    };
    inline static const std::string SPACES[] = {
        " ", " ", "\t", "\v", "\f", "\x1C", "\x1F",
        "\xC2\xA0",              // NO-BREAK SPACE
        "\xC2\x85",              // NEXT LINE
        "\xE1\x9A\x80",          // OGHAM SPACE MARK
        "\xE2\x80\x80",          // EN QUAD
        "\xE2\x80\x8A",          // HAIR SPACE
        "\xE2\x80\xA8",          // LINE SEPARATOR
        "\xE2\x80\xAF",          // NARROW NO-BREAK SPACE
        "\xE2\x81\x9F",          // MEDIUM MATHEMATICAL SPACE
        "\xE3\x80\x80",          // IDEOGRAPHIC SPACE
    };
    // Everything else a line may hold: the words and signs the reader looks
    // for, letters, marks, numbers that are not decimal digits, characters
    // that look like space but are not, symbols, and broken UTF-8.
    inline static const std::string OTHERS[] = {
        ".", "%", ":", "/", "_", "-", "(", ")", "~", "[", "]", "a", "t", "E", "T", "A", "at", "ETA",
        "[download]", "[download", "download]", "[Download]", "of", "in", "B/s", "MiB/s", "KiB", "Unknown",
        "--:--", "(frag 0/1)", "x", "Z",
        "\xC3\xA9", "\xD0\x96", "\xE4\xB8\xAD", "\xC7\x85", "\xC2\xAA", "\xCA\xB0",  // letters
        "\xCC\x81", "\xE0\xA4\xBE",                                                  // marks
        "\xF0\x90\x90\x80", "\xF0\xA0\x80\x80",                                      // letters beyond U+FFFF
        "\xC2\xB2", "\xE2\x85\xA0", "\xE2\x91\xA0", "\xC2\xBD",                      // other numbers
        "\xE2\x80\x8B", "\xEF\xBB\xBF", "\xE1\xA0\x8E",                              // not white space
        "\xC2\xB0", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xEF\xBF\xBD", "\xEF\xBC\x85", "\xEF\xBC\x8E",
        "\xFF", "\xC3", "\xE2\x82", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC0\xAF", "\x80", "\xF0\x9F\x98",
    };

    std::string digits(std::size_t most) {
        std::string text;
        for (std::size_t count = 1 + below(most); count > 0; --count) text += below(3) ? DIGITS[below(5)] : pick(DIGITS);
        return text;
    }
    std::string spaces(std::size_t most) {
        std::string text;
        for (std::size_t count = 1 + below(most); count > 0; --count) text += below(3) ? " " : pick(SPACES);
        return text;
    }
    std::string any_piece() {
        switch (below(5)) {
            case 0: return digits(3);
            case 1: return spaces(3);
            case 2: return std::string(1, static_cast<char>(1 + below(0x7F)));  // any ASCII character
            default: return pick(OTHERS);
        }
    }
    std::string line_end() {
        const char* ends[] = {"\n", "\n", "\n", "", "  \n"};
        return ends[below(5)];
    }

    // A percentage line as yt-dlp writes it, parts left out or in other
    // scripts at random.
    std::string record() {
        std::string line = below(4) ? "" : spaces(3);
        line += below(10) ? "[download]" : "[info] [download]";
        line += spaces(4) + digits(3) + (below(8) ? "." + digits(2) : "") + (below(8) ? "%" : "");
        if (below(3)) line += " of" + spaces(3) + (below(5) ? "~" + spaces(2) : "") + digits(3) + "." + digits(2) + "MiB";
        if (below(4)) {
            line += below(10) ? " at" : "at";
            line += below(10) ? spaces(3) : "";
            line += below(6) ? digits(3) + "." + digits(2) + pick(OTHERS) + "/s" : "Unknown B/s";
        }
        if (below(4)) {
            line += below(10) ? spaces(2) : "";
            line += "ETA" + (below(10) ? spaces(2) : "");
            line += below(6) ? digits(2) + ":" + digits(2) : "Unknown";
        }
        if (!below(4)) line += " " + pick(OTHERS) + any_piece();
        return line + line_end();
    }

    // Pieces in any order, mostly behind "[download]".
    std::string soup() {
        std::string line = below(3) ? "" : spaces(3);
        if (below(5)) line += "[download]";
        for (std::size_t count = below(30); count > 0; --count) line += any_piece();
        return line + line_end();
    }

    // A record with a few bytes or pieces taken out, put in or changed.
    std::string near_miss() {
        std::string line = record();
        for (std::size_t edits = 1 + below(3); edits > 0 && !line.empty(); --edits) {
            std::size_t at = below(line.size());
            switch (below(3)) {
                case 0: line.erase(at, 1 + below(3)); break;
                case 1: line.insert(at, any_piece()); break;
                default: line.replace(at, 1, any_piece()); break;
            }
        }
        return line;
    }

    // The line broken off at any byte, in the middle of a character too.
    std::string cut(std::string line) { return line.substr(0, below(line.size() + 1)); }

    // A piece repeated hundreds or thousands of times somewhere in the line.
    std::string with_long_run(std::string line) {
        std::string piece = below(2) ? any_piece() : (below(2) ? pick(DIGITS) : pick(SPACES));
        std::string run;
        for (std::size_t count = 100 + below(1500); count > 0; --count) run += piece;
        line.insert(below(line.size() + 1), run);
        return line;
    }

    std::uint64_t state_;
};

// What a reader made of a line, as one comparable text.
std::string outcome_text(const std::optional<Json>& record) { return record ? record->dump() : "no record"; }

std::string escaped(const std::string& bytes) {
    std::string text;
    for (unsigned char byte : bytes) {
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            text.push_back(static_cast<char>(byte));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            text += hex;
        }
    }
    return text;
}

// Compares the reader with the regex reference on one line. The reference
// takes valid UTF-8 only, so it reads the line as the line splitter hands
// it on; the reader must give the same for the raw bytes too.
void expect_same_as_reference(const std::string& line, int& mismatches) {
    if (mismatches >= 10) return;
    std::string valid = utf8::sanitize(line);
    tessary::test::regex_reference::Outcome reference = tessary::test::regex_reference::parse(valid);
    std::string expected = outcome_text(reference.record);
    std::string from_valid = outcome_text(parse_progress_line(valid));
    std::string from_raw = outcome_text(parse_progress_line(line));
    if (reference.gave_up || from_valid != expected || from_raw != expected) {
        ++mismatches;
        ADD_FAILURE() << "line: " << escaped(line) << "\n reference: " << expected
                      << (reference.gave_up ? " (gave up)" : "") << "\n reader:    " << from_valid
                      << "\n raw bytes: " << from_raw;
    }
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

// The reader gives what the regex reading it replaced gave, on the table's
// lines and on generated ones.
TEST(ProgressParser, ReadsLinesAsTheRegexReferenceDoes) {
    // The reference works on wide characters; where wchar_t is 16 bits (Windows)
    // it sees a character beyond U+FFFF as two halves and is no reference.
    if (sizeof(wchar_t) < 4) GTEST_SKIP() << "the regex reference needs a 32-bit wchar_t";
    int mismatches = 0;
    for (const ProgressCase& c : PROGRESS_CASES) expect_same_as_reference(c.line, mismatches);
    LineGenerator generator(20261215);
    for (int i = 0; i < 100'000; ++i) expect_same_as_reference(generator.next(), mismatches);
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

// The figures the page gets beside the tool's texts; null where a text is no
// figure.
TEST(ProgressParser, ReadsTheFiguresOfAPercentageLine) {
    struct {
        const char* line;
        const char* percent;
        const char* speed;
        const char* eta;
    } cases[] = {
        {"[download]  26.0% of 57.62KiB at   14.09MiB/s ETA 00:00", "26.0", "14774435.84", "0"},
        {"[download]  50.5% of 1.00GiB at 1.23MiB/s ETA 01:02:03", "50.5", "1289748.48", "3723"},
        {"[download]  50.5% at 500.00KiB/s ETA 1:00:00:05", "50.5", "512000.0", "86405"},
        {"[download]  50.5% at 12B/s ETA 7", "50.5", "12.0", "7"},
        {"[download]  50.5% at 2.5MB/s ETA 00:01", "50.5", "2500000.0", "1"},
        {"[download]   0.0% of 10.00MiB at  Unknown B/s ETA Unknown", "0.0", "null", "null"},
        {"[download]  7.0% of 1MiB ETA 00:05", "7.0", "null", "null"},
        {"[download]  7.0% at 1XiB/s ETA 1:2:3:4:5", "7.0", "null", "null"},
        {"[download]  7.0% at 1MiB/s ETA 00::05", "7.0", "1048576.0", "null"},
        {"[download] 150.0% at 1MiB/s ETA 00:05", "100.0", "1048576.0", "5"},
        {"[download] \xD9\xA3.\xD9\xA5% at 1KiB/s ETA 00:01", "null", "1024.0", "1"},
    };
    for (const auto& c : cases) {
        std::optional<DownloadProgress> progress = read_progress_line(c.line);
        ASSERT_TRUE(progress) << c.line;
        Json record = ProgressRecord{progress, {}}.to_json();
        EXPECT_EQ(record["percent"].dump(), c.percent) << c.line;
        EXPECT_EQ(record["speed"].dump(), c.speed) << c.line;
        EXPECT_EQ(record["eta"].dump(), c.eta) << c.line;
        EXPECT_EQ(record["_percent_str"], parse_progress_line(c.line).value()["_percent_str"]) << c.line;
    }
    EXPECT_FALSE(read_progress_line("[download] Downloading item 1 of 2"));
}

// The record's text as the page gets it, for a table of lines and of where
// the job is; the texts are those the record's tree was written as, member
// for member, before the record was written straight.
TEST(ProgressParser, WritesTheRecordThePageGets) {
    struct {
        const char* line;  // null: no percentage line, a record for a new step
        JobPosition position;
        std::string text;
    } cases[] = {
        {"[download]  26.0% of   57.62KiB at   14.09MiB/s ETA 00:00  \n", {},
         R"({"status":"downloading","_percent_str":"26.0%","_speed_str":"14.09MiB/s","_eta_str":"00:00",)"
         R"("percent":26.0,"speed":14774435.84,"eta":0,"item":null,"items":null,"phase":null,"phase_name":null,)"
         R"("title":null})"},
        {"[download]   0.0% of 10.00MiB at  Unknown B/s ETA Unknown\n", {{2, 5, 0}, "", "Mix \xE2\x80\x93 caf\xC3\xA9"},
         R"({"status":"downloading","_percent_str":"0.0%","_speed_str":"Unknown B/s","_eta_str":"...",)"
         R"("percent":0.0,"speed":null,"eta":null,"item":2,"items":5,"phase":null,"phase_name":null,)"
         R"("title":"Mix )" "\xE2\x80\x93" R"( caf)" "\xC3\xA9" R"("})"},
        {nullptr, {{0, 0, 2}, "videos", "a\"b\\c\n\t\x01"},
         R"({"status":"downloading","percent":null,"speed":null,"eta":null,"item":null,"items":null,"phase":2,)"
         R"("phase_name":"videos","title":"a\"b\\c\n\t\u0001"})"},
        {"[download] 150.0% at 2.5MB/s ETA 1:00:00:05\n", {{3, 0, 0}, "", ""},
         R"({"status":"downloading","_percent_str":"150.0%","_speed_str":"2.5MB/s","_eta_str":"1:00:00:05",)"
         R"("percent":100.0,"speed":2500000.0,"eta":86405,"item":3,"items":null,"phase":null,"phase_name":null,)"
         R"("title":null})"},
        // Broken UTF-8 is written as U+FFFD; items without an item and a
        // phase without a name.
        {"[download]  5.5% at 1\xFFMiB/s ETA 00:01\n", {{0, 5, 1}, "", "caf\xC3"},
         R"({"status":"downloading","_percent_str":"5.5%","_speed_str":"1","_eta_str":"00:01","percent":5.5,)"
         R"("speed":null,"eta":1,"item":null,"items":null,"phase":1,"phase_name":"","title":"caf)" "\xEF\xBF\xBD" R"("})"},
        {"[download] \xD9\xA3.\xD9\xA5% at 1\xD9\xA2KiB/s ETA 0\xD9\xA1:00\n", {{1, 1, 0}, "photos", "t"},
         R"({"status":"downloading","_percent_str":")" "\xD9\xA3" R"(.)" "\xD9\xA5" R"(%","_speed_str":"1)" "\xD9\xA2" R"(KiB/s",)"
         R"("_eta_str":"0)" "\xD9\xA1" R"(:00","percent":null,"speed":null,"eta":null,"item":1,"items":1,"phase":null,)"
         R"("phase_name":null,"title":"t"})"},
        {"[download]  7.0% at 1MiB/s ETA 00::05", {},
         R"({"status":"downloading","_percent_str":"7.0%","_speed_str":"1MiB/s","_eta_str":"00::05","percent":7.0,)"
         R"("speed":1048576.0,"eta":null,"item":null,"items":null,"phase":null,"phase_name":null,"title":null})"},
        {"[download]  26.0% at  '4 ETA 00:00\n", {},
         R"({"status":"downloading","_percent_str":"26.0%","_speed_str":"","_eta_str":"00:00","percent":26.0,)"
         R"("speed":null,"eta":0,"item":null,"items":null,"phase":null,"phase_name":null,"title":null})"},
        {"[download]  42.0% at 1.5GiB/s ETA 123456789", {},
         R"({"status":"downloading","_percent_str":"42.0%","_speed_str":"1.5GiB/s","_eta_str":"123456789",)"
         R"("percent":42.0,"speed":1610612736.0,"eta":123456789,"item":null,"items":null,"phase":null,)"
         R"("phase_name":null,"title":null})"},
    };
    for (const auto& c : cases) {
        const std::string line = c.line ? c.line : "";
        const ProgressRecord record{c.line ? read_progress_line(line) : std::nullopt, c.position};
        ASSERT_EQ(c.line != nullptr, record.progress.has_value()) << line;
        std::string text = "kept:";
        record.append_to(text);
        EXPECT_EQ(text, "kept:" + c.text) << line;
        std::string tree_text;
        tessary::append_json(tree_text, record.to_json());
        EXPECT_EQ(tree_text, c.text) << line;
    }
}
