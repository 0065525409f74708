#pragma once
// The progress reader as it was first written, with Boost wregex searches
// over the widened line: kept in the tests only, as the reference the
// program's own scanner is compared with line by line.
#include <boost/regex.hpp>

#include <cwchar>
#include <locale>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "base/json.hpp"
#include "base/utf8.hpp"

namespace tessary::test::regex_reference {

namespace detail {

namespace utf8 = tessary::utf8;

// Python-style \d, \s and \w over Unicode: digits and white space from the
// engine's tables, letters from the locale.
inline std::locale unicode_locale() {
    try {
        return std::locale("C.UTF-8");
    } catch (const std::runtime_error&) {
        return std::locale();
    }
}

inline std::wstring class_members(std::span<const utf8::CodeRange> ranges) {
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

inline boost::wregex compile(const std::wstring& expression) {
    boost::wregex pattern;
    pattern.imbue(unicode_locale());
    pattern.assign(expression);
    return pattern;
}

struct Patterns {
    const std::wstring D = class_members(utf8::decimal_digit_ranges());
    const std::wstring S = class_members(utf8::white_space_ranges());
    const std::wstring W = D + L"_[:alpha:]";

    boost::wregex download_start = compile(L"\\A[" + S + L"]*\\[download\\]");
    boost::wregex percent = compile(L"[" + D + L"]+\\.[" + D + L"]+%");
    boost::wregex speed = compile(L"at[" + S + L"]+([" + D + L"." + S + W + L"/]+)");
    boost::wregex eta = compile(L"ETA[" + S + L"]+([" + D + L":]+)");
    boost::wregex before_eta = compile(L"[" + S + L"]+ETA");
    boost::wregex outer_white_space = compile(L"\\A[" + S + L"]+|[" + S + L"]+\\z");
};

inline const Patterns& patterns() {
    static const Patterns compiled;
    return compiled;
}

inline std::wstring trim_white_space(const std::wstring& text) {
    return boost::regex_replace(text, patterns().outer_white_space, L"");
}

inline std::wstring speed_text(const std::wstring& line) {
    boost::wsmatch match;
    if (!boost::regex_search(line, match, patterns().speed)) return L"...";
    std::wstring speed = match.str(1);
    boost::wsmatch eta_word;
    if (boost::regex_search(speed, eta_word, patterns().before_eta))
        speed.erase(static_cast<std::size_t>(eta_word.position()));
    return trim_white_space(speed);
}

inline std::wstring eta_text(const std::wstring& line) {
    boost::wsmatch match;
    if (!boost::regex_search(line, match, patterns().eta)) return L"...";
    return match.str(1);
}

}  // namespace detail

// What the reference made of a line, and whether Boost gave up on a search
// (it throws once a match takes too many steps, which long runs can cause).
struct Outcome {
    std::optional<Json> record;
    bool gave_up = false;
};

// The reference reading of a valid UTF-8 line.
inline Outcome parse(const std::string& line) {
    using namespace detail;
    Outcome outcome;
    if (line.find("[download]") == std::string::npos) return outcome;
    try {
        std::wstring wide = utf8::to_wide(line);
        if (!boost::regex_search(wide, patterns().download_start)) return outcome;
        boost::wsmatch percent;
        if (!boost::regex_search(wide, percent, patterns().percent)) return outcome;

        std::wstring speed = L"...";
        std::wstring eta = L"...";
        if (line.find("at") != std::string::npos && line.find("ETA") != std::string::npos) {
            try {
                speed = speed_text(wide);
                eta = eta_text(wide);
            } catch (const std::runtime_error&) {
                outcome.gave_up = true;
            }
        }
        Json record = Json::object();
        record["status"] = "downloading";
        record["_percent_str"] = utf8::from_wide(percent.str(0));
        record["_speed_str"] = utf8::from_wide(speed);
        record["_eta_str"] = utf8::from_wide(eta);
        outcome.record = std::move(record);
    } catch (const std::runtime_error&) {
        // The first two searches are not guarded in the program: a line that
        // makes them give up throws out of the reader.
        outcome.gave_up = true;
        outcome.record.reset();
    }
    return outcome;
}

}  // namespace tessary::test::regex_reference
