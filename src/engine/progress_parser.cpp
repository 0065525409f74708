#include "engine/progress_parser.hpp"

#include <boost/regex.hpp>
#include <cwchar>
#include <locale>
#include <span>

#include "engine/utf8.hpp"

namespace tessary::engine {
namespace {

// Python-style \d, \s and \w over Unicode: the C library's wide classes
// count only 0-9 as digits and miss some spaces, so digits and white space
// come from our own tables; letters come from the locale (glibc's C.UTF-8
// and Windows both class every Unicode letter as alpha).
std::locale unicode_locale() {
    try {
        return std::locale("C.UTF-8");
    } catch (const std::runtime_error&) {
        // Where the locale has another name (or on Windows, whose wide
        // character classes are Unicode already) the default serves.
        return std::locale();
    }
}

// The members of a bracket expression for the ranges. Where wchar_t holds
// UTF-16, characters beyond U+FFFF cannot stand in a wide class; they are
// left out there.
std::wstring class_members(std::span<const utf8::CodeRange> ranges) {
    std::wstring members;
    for (const utf8::CodeRange& range : ranges) {
        if (sizeof(wchar_t) == 2 && range.last > 0xFFFF) continue;
        auto hex = [](char32_t code) {
            wchar_t text[16];
            std::swprintf(text, 16, L"\\x{%X}", static_cast<unsigned>(code));
            return std::wstring(text);
        };
        members += hex(range.first) + L"-" + hex(range.last);
    }
    return members;
}

boost::wregex compile(const std::wstring& expression) {
    boost::wregex pattern;
    pattern.imbue(unicode_locale());
    pattern.assign(expression);
    return pattern;
}

// The patterns, compiled once, written with D (digits), S (white space) and
// W (word characters). Matching with a const regex from several threads at
// once is safe.
struct Patterns {
    const std::wstring D = class_members(utf8::decimal_digit_ranges());
    const std::wstring S = class_members(utf8::white_space_ranges());
    const std::wstring W = D + L"_[:alpha:]";

    boost::wregex download_start = compile(L"\\A[" + S + L"]*\\[download\\]");
    boost::wregex percent = compile(L"[" + D + L"]+\\.[" + D + L"]+%");
    boost::wregex speed = compile(L"at[" + S + L"]+([" + D + L"." + S + W + L"/]+)");
    boost::wregex eta = compile(L"ETA[" + S + L"]+([" + D + L":]+)");
    // The speed pattern runs on over "ETA" and its digits; the speed text ends
    // at the white space before "ETA" (the remaining time is sent apart).
    boost::wregex before_eta = compile(L"[" + S + L"]+ETA");
    boost::wregex outer_white_space = compile(L"\\A[" + S + L"]+|[" + S + L"]+\\z");
};

const Patterns& patterns() {
    static const Patterns compiled;
    return compiled;
}

std::wstring trim_white_space(const std::wstring& text) {
    return boost::regex_replace(text, patterns().outer_white_space, L"");
}

std::wstring speed_text(const std::wstring& line) {
    boost::wsmatch match;
    if (!boost::regex_search(line, match, patterns().speed)) return L"...";
    std::wstring speed = match.str(1);
    boost::wsmatch eta_word;
    if (boost::regex_search(speed, eta_word, patterns().before_eta))
        speed.erase(static_cast<std::size_t>(eta_word.position()));
    return trim_white_space(speed);
}

std::wstring eta_text(const std::wstring& line) {
    boost::wsmatch match;
    if (!boost::regex_search(line, match, patterns().eta)) return L"...";
    return match.str(1);
}

}  // namespace

std::optional<Json> parse_progress_line(const std::string& line) {
    // Most lines are not progress lines; a plain search keeps them cheap.
    // No trimming can make "[download]" appear where it is not.
    if (line.find("[download]") == std::string::npos) return std::nullopt;

    std::wstring wide = utf8::to_wide(line);
    if (!boost::regex_search(wide, patterns().download_start)) return std::nullopt;
    boost::wsmatch percent;
    if (!boost::regex_search(wide, percent, patterns().percent)) return std::nullopt;

    std::wstring speed = L"...";
    std::wstring eta = L"...";
    if (line.find("at") != std::string::npos && line.find("ETA") != std::string::npos) {
        // A pattern that gives up (Boost throws on runaway matching) leaves
        // the values found so far standing.
        try {
            speed = speed_text(wide);
            eta = eta_text(wide);
        } catch (const std::runtime_error&) {
        }
    }
    Json record = Json::object();
    record["status"] = "downloading";
    record["_percent_str"] = utf8::from_wide(percent.str(0));
    record["_speed_str"] = utf8::from_wide(speed);
    record["_eta_str"] = utf8::from_wide(eta);
    return record;
}

}  // namespace tessary::engine
