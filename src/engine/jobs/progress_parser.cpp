#include "engine/jobs/progress_parser.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cwchar>
#include <locale>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "base/utf8.hpp"

namespace tessary::engine {
namespace {

// Adds a member the object does not hold yet. Json's operator[] looks
// through every member first (its objects keep their order in a vector),
// which a record made for every progress line pays a dozen times over.
void add_new_member(Json& object, const char* key, Json value) {
    auto& members = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
    members.emplace_back(key, std::move(value));
}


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

template <typename Number>
Json figure_or_null(const std::optional<Number>& figure) {
    return figure ? Json(*figure) : Json(nullptr);
}

Json positive_or_null(int number) { return number > 0 ? Json(number) : Json(nullptr); }

}  // namespace

std::optional<Json> parse_progress_line(const std::string& text) {
    std::string_view line = text;
    // Most lines are not progress lines; a plain search keeps them cheap.
    // No trimming can make "[download]" appear where it is not.
    if (line.find("[download]") == std::string_view::npos || !begins_with_download(line)) return std::nullopt;
    std::optional<std::string_view> percent = percentage(line);
    if (!percent) return std::nullopt;

    std::string_view speed_text = "...";
    std::string_view time_text = "...";
    // Speed and time are looked for only in lines that hold both words.
    if (line.find("at") != std::string_view::npos && line.find("ETA") != std::string_view::npos) {
        speed_text = speed(line).value_or("...");
        time_text = remaining_time(line).value_or("...");
    }
    Json record = Json::object();
    // Room for the record's members at once saves allocations on a hot path.
    record.get_ref<Json::object_t&>().reserve(12);
    add_new_member(record, "status", "downloading");
    add_new_member(record, "_percent_str", std::string(*percent));
    add_new_member(record, "_speed_str", std::string(speed_text));
    add_new_member(record, "_eta_str", std::string(time_text));
    return record;
}

std::optional<DownloadProgress> read_progress_line(const std::string& line) {
    std::optional<Json> record = parse_progress_line(line);
    if (!record) return std::nullopt;
    DownloadFigures figures;
    figures.percent = percent_figure((*record)["_percent_str"].get_ref<const std::string&>());
    figures.bytes_per_second = speed_figure((*record)["_speed_str"].get_ref<const std::string&>());
    figures.seconds_left = seconds_figure((*record)["_eta_str"].get_ref<const std::string&>());
    return DownloadProgress{std::move(*record), figures};
}

Json progress_record(std::optional<DownloadProgress> progress, const JobPosition& position) {
    Json record = progress ? std::move(progress->record) : Json{{"status", "downloading"}};
    const DownloadFigures figures = progress ? progress->figures : DownloadFigures{};
    add_new_member(record, "percent", figure_or_null(figures.percent));
    add_new_member(record, "speed", figure_or_null(figures.bytes_per_second));
    add_new_member(record, "eta", figure_or_null(figures.seconds_left));
    const JobStep& step = position.step;
    add_new_member(record, "item", positive_or_null(step.item));
    add_new_member(record, "items", step.item > 0 ? positive_or_null(step.items) : Json(nullptr));
    add_new_member(record, "phase", positive_or_null(step.phase));
    add_new_member(record, "phase_name", step.phase > 0 ? Json(position.phase_name) : Json(nullptr));
    add_new_member(record, "title", position.title.empty() ? Json(nullptr) : Json(position.title));
    return record;
}

}  // namespace tessary::engine
