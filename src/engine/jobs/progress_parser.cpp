#include "engine/jobs/progress_parser.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cwchar>
#include <locale>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>

#include "base/utf8.hpp"

namespace tessary::engine {
namespace {

// A scanner over the line's UTF-8 bytes, one pass a part, no copies: the
// reader runs on every "[download]" line a tool prints, and a tool may print
// hundreds of thousands of them. Digits, white space and word characters are
// Unicode ones, as Python's \d, \s and \w are: digits and white space from
// our own tables (the C library's wide classes count only 0-9 as digits and
// miss some spaces), letters from the locale.

// Letters as the C library of a UTF-8 locale classes them: glibc's C.UTF-8
// and Windows both class every Unicode letter as alpha.
class Letters {
public:
    Letters() : locale_(unicode_locale()), classes_(std::use_facet<std::ctype<wchar_t>>(locale_)) {}

    bool contain(char32_t code) const {
        // Where wchar_t holds UTF-16, characters beyond U+FFFF have no class.
        if (code > static_cast<char32_t>(WCHAR_MAX)) return false;
        return classes_.is(std::ctype_base::alpha, static_cast<wchar_t>(code));
    }

private:
    static std::locale unicode_locale() {
        try {
            return std::locale("C.UTF-8");
        } catch (const std::runtime_error&) {
            // Where the locale has another name (or on Windows, whose wide
            // character classes are Unicode already) the default serves.
            return std::locale();
        }
    }

    std::locale locale_;
    const std::ctype<wchar_t>& classes_;
};

// Safe from several threads: the letters are looked up, never changed.
bool is_letter(char32_t code) {
    static const Letters letters;
    return letters.contain(code);
}

// The classes the reader asks about. A character may be in several.
enum Class : unsigned char {
    DIGIT = 1,
    SPACE = 2,
    SPEED = 4,  // what a speed may be written with: "1.23MiB/s", "Unknown B/s"
    TIME = 8,   // what a remaining time may be written with: "01:02:03"
};

unsigned char classes_of_code(char32_t code) {
    bool digit = utf8::is_decimal_digit(code);
    bool space = utf8::is_white_space(code);
    bool word = digit || code == '_' || is_letter(code);
    unsigned char classes = 0;
    if (digit) classes |= DIGIT;
    if (space) classes |= SPACE;
    if (word || space || code == '.' || code == '/') classes |= SPEED;
    if (digit || code == ':') classes |= TIME;
    return classes;
}

// The classes of each ASCII character, worked out once: most of a line is
// ASCII, and a table look-up keeps the scanning loops tight.
struct AsciiClasses {
    unsigned char of[0x80];
    AsciiClasses() {
        for (char32_t code = 0; code < 0x80; ++code) of[code] = classes_of_code(code);
    }
};

const AsciiClasses& ascii_classes() {
    static const AsciiClasses table;
    return table;
}

// The character that starts at byte `at`: its classes and the byte after
// it. Broken UTF-8 reads as U+FFFD, which is in none of the classes.
struct Character {
    unsigned char classes;
    std::size_t end;
};

Character character_at(std::string_view text, std::size_t at) {
    auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) return {ascii_classes().of[byte], at + 1};
    utf8::Decoded decoded = utf8::decode(text, at);
    return {classes_of_code(decoded.code), at + decoded.length};
}

// The end of the run of characters of a class that starts at `at`.
std::size_t run_end(std::string_view text, std::size_t at, Class wanted) {
    while (at < text.size()) {
        Character next = character_at(text, at);
        if (!(next.classes & wanted)) break;
        at = next.end;
    }
    return at;
}

bool begins_with_download(std::string_view line) {
    return line.substr(run_end(line, 0, SPACE)).starts_with("[download]");
}

// The first "digits.digits%" in the line, sign included.
std::optional<std::string_view> percentage(std::string_view line) {
    std::size_t at = 0;
    while (at < line.size()) {
        Character next = character_at(line, at);
        if (!(next.classes & DIGIT)) {
            at = next.end;
            continue;
        }
        std::size_t whole_end = run_end(line, at, DIGIT);
        if (whole_end < line.size() && line[whole_end] == '.') {
            std::size_t fraction_end = run_end(line, whole_end + 1, DIGIT);
            if (fraction_end > whole_end + 1 && fraction_end < line.size() && line[fraction_end] == '%')
                return line.substr(at, fraction_end + 1 - at);
        }
        // The digits after a dot may begin the percentage themselves
        // ("1.2.5%" holds "2.5%"): go on from the end of this run only.
        at = whole_end;
    }
    return std::nullopt;
}

// The text before the first white space that "ETA" follows: the speed
// pattern runs on over the word ETA and its figures, which are sent apart.
std::string_view before_eta_word(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        Character next = character_at(text, at);
        if (!(next.classes & SPACE)) {
            at = next.end;
            continue;
        }
        std::size_t gap_end = run_end(text, at, SPACE);
        if (text.substr(gap_end).starts_with("ETA")) return text.substr(0, at);
        at = gap_end;
    }
    return text;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = run_end(text, 0, SPACE);
    std::size_t end = begin;
    for (std::size_t at = begin; at < text.size();) {
        Character next = character_at(text, at);
        at = next.end;
        if (!(next.classes & SPACE)) end = at;
    }
    return text.substr(begin, end - begin);
}

// The speed: the speed characters after the first "at" that white space
// follows, up to the white space before "ETA", trimmed; nothing when no
// "at" is followed so.
std::optional<std::string_view> speed(std::string_view line) {
    for (std::size_t word = line.find("at"); word != std::string_view::npos; word = line.find("at", word + 1)) {
        std::size_t gap = word + 2;
        std::size_t gap_characters = 0;
        std::size_t gap_end = gap;
        while (gap_end < line.size()) {
            Character next = character_at(line, gap_end);
            if (!(next.classes & SPACE)) break;
            gap_end = next.end;
            ++gap_characters;
        }
        if (gap_characters == 0) continue;
        std::size_t speed_end = run_end(line, gap_end, SPEED);
        if (speed_end > gap_end) return trim_white_space(before_eta_word(line.substr(gap_end, speed_end - gap_end)));
        // No speed character after the gap: the pattern then settles for
        // the gap's last white-space character as the speed, which
        // trimming leaves empty. A gap of one character cannot give one.
        if (gap_characters > 1) return std::string_view();
    }
    return std::nullopt;
}

// The remaining time: the digits and colons after the first "ETA" that
// white space and a digit or colon follow.
std::optional<std::string_view> remaining_time(std::string_view line) {
    for (std::size_t word = line.find("ETA"); word != std::string_view::npos; word = line.find("ETA", word + 1)) {
        std::size_t gap_end = run_end(line, word + 3, SPACE);
        if (gap_end == word + 3) continue;
        std::size_t time_end = run_end(line, gap_end, TIME);
        if (time_end > gap_end) return line.substr(gap_end, time_end - gap_end);
    }
    return std::nullopt;
}

// A number of ASCII digits with an optional fraction at the start of
// `text`; `text` is advanced past it.
std::optional<double> read_decimal(std::string_view& text) {
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (error != std::errc() || !std::isfinite(value) || value < 0) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

std::optional<double> percent_figure(std::string_view text) {
    std::optional<double> value = read_decimal(text);
    if (!value || text != "%") return std::nullopt;
    return std::min(*value, 100.0);
}

// yt-dlp writes speeds with binary prefixes ("1.23MiB/s"); the decimal ones
// are read too, should a version write them.
std::optional<double> speed_figure(std::string_view text) {
    std::optional<double> value = read_decimal(text);
    if (!value || !text.ends_with("B/s")) return std::nullopt;
    text.remove_suffix(3);
    static constexpr std::string_view binary[] = {"", "Ki", "Mi", "Gi", "Ti", "Pi", "Ei"};
    static constexpr std::string_view decimal[] = {"", "k", "M", "G", "T", "P", "E"};
    double scale_binary = 1;
    double scale_decimal = 1;
    for (std::size_t power = 0; power < std::size(binary); ++power) {
        if (text == binary[power]) return *value * scale_binary;
        if (text == decimal[power] || (power == 1 && text == "K")) return *value * scale_decimal;
        scale_binary *= 1024;
        scale_decimal *= 1000;
    }
    return std::nullopt;
}

// "SS", "MM:SS", "HH:MM:SS" or "D:HH:MM:SS", as yt-dlp writes a time left.
std::optional<long long> seconds_figure(std::string_view text) {
    static constexpr long long unit_of_part[] = {1, 60, 60 * 60, 24 * 60 * 60};
    long long seconds = 0;
    std::size_t part = 0;
    while (!text.empty()) {
        if (part == std::size(unit_of_part)) return std::nullopt;
        std::size_t colon = text.rfind(':');
        std::string_view digits = colon == std::string_view::npos ? text : text.substr(colon + 1);
        long long value = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (digits.empty() || digits.size() > 9 || error != std::errc() || end != digits.data() + digits.size())
            return std::nullopt;
        seconds += value * unit_of_part[part++];
        text = colon == std::string_view::npos ? std::string_view() : text.substr(0, colon);
        if (colon != std::string_view::npos && text.empty()) return std::nullopt;
    }
    if (part == 0) return std::nullopt;
    return seconds;
}

// The texts of a percentage line, or nothing for any other line.
std::optional<ProgressTexts> progress_texts(std::string_view line) {
    // Most lines are not progress lines; a plain search keeps them cheap.
    // No trimming can make "[download]" appear where it is not.
    if (line.find("[download]") == std::string_view::npos || !begins_with_download(line)) return std::nullopt;
    std::optional<std::string_view> percent = percentage(line);
    if (!percent) return std::nullopt;
    ProgressTexts texts{*percent, "...", "..."};
    // Speed and time are looked for only in lines that hold both words.
    if (line.find("at") != std::string_view::npos && line.find("ETA") != std::string_view::npos) {
        texts.speed = speed(line).value_or("...");
        texts.eta = remaining_time(line).value_or("...");
    }
    return texts;
}

// The record's members after its status, each written as `,"key":value`;
// `key` is that text up to the value (`,"percent":`), as our own words need
// no escaping.
void append_text_member(std::string& out, std::string_view key, std::string_view text) {
    out += key;
    append_json_string(out, text);
}

void append_null_member(std::string& out, std::string_view key) {
    out += key;
    out += "null";
}

template <typename Number>
void append_figure_member(std::string& out, std::string_view key, const std::optional<Number>& figure) {
    if (!figure) return append_null_member(out, key);
    out += key;
    if constexpr (std::is_floating_point_v<Number>) {
        append_json_number(out, *figure);
    } else {
        append_json_number(out, static_cast<std::int64_t>(*figure));
    }
}

std::optional<int> positive(int number) { return number > 0 ? std::optional<int>(number) : std::nullopt; }

}  // namespace

std::optional<Json> parse_progress_line(const std::string& line) {
    std::optional<ProgressTexts> texts = progress_texts(line);
    if (!texts) return std::nullopt;
    Json record = Json::object();
    record["status"] = "downloading";
    record["_percent_str"] = std::string(texts->percent);
    record["_speed_str"] = std::string(texts->speed);
    record["_eta_str"] = std::string(texts->eta);
    return record;
}

std::optional<DownloadProgress> read_progress_line(std::string_view line) {
    std::optional<ProgressTexts> texts = progress_texts(line);
    if (!texts) return std::nullopt;
    DownloadFigures figures;
    figures.percent = percent_figure(texts->percent);
    figures.bytes_per_second = speed_figure(texts->speed);
    figures.seconds_left = seconds_figure(texts->eta);
    return DownloadProgress{*texts, figures};
}

void ProgressRecord::append_to(std::string& out) const {
    using namespace std::string_view_literals;
    out += R"({"status":"downloading")"sv;
    if (progress) {
        append_text_member(out, R"(,"_percent_str":)"sv, progress->texts.percent);
        append_text_member(out, R"(,"_speed_str":)"sv, progress->texts.speed);
        append_text_member(out, R"(,"_eta_str":)"sv, progress->texts.eta);
    }
    const DownloadFigures figures = progress ? progress->figures : DownloadFigures{};
    append_figure_member(out, R"(,"percent":)"sv, figures.percent);
    append_figure_member(out, R"(,"speed":)"sv, figures.bytes_per_second);
    append_figure_member(out, R"(,"eta":)"sv, figures.seconds_left);
    const JobStep& step = position.step;
    append_figure_member(out, R"(,"item":)"sv, positive(step.item));
    append_figure_member(out, R"(,"items":)"sv, step.item > 0 ? positive(step.items) : std::nullopt);
    append_figure_member(out, R"(,"phase":)"sv, positive(step.phase));
    if (step.phase > 0) {
        append_text_member(out, R"(,"phase_name":)"sv, position.phase_name);
    } else {
        append_null_member(out, R"(,"phase_name":)"sv);
    }
    if (position.title.empty()) {
        append_null_member(out, R"(,"title":)"sv);
    } else {
        append_text_member(out, R"(,"title":)"sv, position.title);
    }
    out += '}';
}

// Read back from the text, so that the tree a test or a recording gets is
// the page's record by construction.
Json ProgressRecord::to_json() const {
    std::string text;
    append_to(text);
    return Json::parse(text);
}

}  // namespace tessary::engine
