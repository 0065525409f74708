#include "base/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace tessary::utf8 {
namespace {

// U+FFFD takes three bytes in UTF-8, so repaired text can be longer than its input.
constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the sequence a lead byte opens, 0 for a byte that cannot
// open one.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    // 0xC0 and 0xC1 are left out because they could only open overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// The second byte's range is narrower than 80..BF after some lead bytes: this
// is what rules out overlong forms, surrogates and values above U+10FFFF.
bool second_byte_fits(unsigned char lead, unsigned char second) {
    // Examples of what the limits refuse: E0 80 80 spells U+0000 in three bytes, ED A0 80 is the
    // surrogate U+D800, and F4 90 80 80 would be U+110000.
    switch (lead) {
        case 0xE0: return second >= 0xA0 && second <= 0xBF;
        case 0xED: return second >= 0x80 && second <= 0x9F;
        case 0xF0: return second >= 0x90 && second <= 0xBF;
        case 0xF4: return second >= 0x80 && second <= 0x8F;
        default: return is_continuation(second);
    }
}

// How many bytes from `at` form a valid sequence (its full length), or, for
// an invalid one, the length of its maximal subpart as a negative number.
long valid_prefix(std::string_view bytes, std::size_t at) {
    auto lead = static_cast<unsigned char>(bytes[at]);
    std::size_t length = sequence_length(lead);
    // A byte that opens nothing is a bad sequence of one byte, so callers still move forward.
    if (length == 0) return -1;
    std::size_t taken = 1;
    // Stops at the first byte that does not fit or at the end of the text. For E2 82 41, `taken`
    // stops at 2 and the result is -2, so the 41 is read next as "A".
    while (taken < length && at + taken < bytes.size()) {
        auto next = static_cast<unsigned char>(bytes[at + taken]);
        bool fits = taken == 1 ? second_byte_fits(lead, next) : is_continuation(next);
        if (!fits) break;
        ++taken;
    }
    return taken == length ? static_cast<long>(length) : -static_cast<long>(taken);
}

// wchar_t holds UTF-32 on POSIX and UTF-16 on Windows.
constexpr bool wide_is_utf16 = sizeof(wchar_t) == 2;

void append_code_point(std::wstring& out, std::uint32_t code) {
    if (wide_is_utf16 && code >= 0x10000) {
        // For U+1F600 this leaves 0xF600: the upper bits, 0x3D, give D83D and the low ten, 0x200,
        // give DE00.
        code -= 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
        return;
    }
    out.push_back(static_cast<wchar_t>(code));
}

// Reads one code point from `text` at `at` (joining a UTF-16 surrogate pair)
// and moves `at` past it.
std::uint32_t next_code_point(std::wstring_view text, std::size_t& at) {
    auto code = static_cast<std::uint32_t>(text[at++]);
    bool high_surrogate = code >= 0xD800 && code <= 0xDBFF;
    if (wide_is_utf16 && high_surrogate && at < text.size()) {
        auto low = static_cast<std::uint32_t>(text[at]);
        if (low >= 0xDC00 && low <= 0xDFFF) {
            ++at;
            // Undoes the split in append_code_point(): D83D DE00 gives 0x10000 + 0xF400 + 0x200,
            // which is U+1F600.
            return 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
    }
    return code;
}

}  // namespace

std::string sanitize(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        // Plain ASCII runs are the common case: copy them without inspection.
        std::size_t run = at;
        while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80) ++run;
        out.append(bytes.substr(at, run - at));
        at = run;
        if (at == bytes.size()) break;
        long length = valid_prefix(bytes, at);
        if (length > 0) {
            out.append(bytes.substr(at, static_cast<std::size_t>(length)));
            at += static_cast<std::size_t>(length);
        } else {
            out.append(replacement_character);
            // Skips the whole bad subpart, at least one byte, so it yields one U+FFFD and the loop
            // moves on.
            at += static_cast<std::size_t>(-length);
        }
    }
    return out;
}

bool is_valid(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (static_cast<unsigned char>(bytes[at]) < 0x80) {
            ++at;
            continue;
        }
        long length = valid_prefix(bytes, at);
        if (length < 0) return false;
        at += static_cast<std::size_t>(length);
    }
    return true;
}

std::wstring to_wide(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = sequence_length(lead);
        if (length == 0 || at + length > text.size()) {
            out.push_back(0xFFFD);
            ++at;
            continue;
        }
        // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. ASCII
        // is taken whole, as the same shift would cut it to six bits. E2 82 AC builds up as 0x2,
        // 0x82, 0x20AC.
        std::uint32_t code = length == 1 ? lead : lead & (0xFF >> (length + 1));
        for (std::size_t i = 1; i < length; ++i)
            code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
        append_code_point(out, code);
        at += length;
    }
    return out;
}

Decoded decode(std::string_view text, std::size_t at) {
    long length = valid_prefix(text, at);
    if (length < 0) return {0xFFFD, static_cast<std::size_t>(-length)};
    auto lead = static_cast<unsigned char>(text[at]);
    char32_t code = length == 1 ? lead : lead & (0xFF >> (length + 1));
    // Needs no bounds check: a positive length means valid_prefix() has already seen these bytes.
    for (long i = 1; i < length; ++i) code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    return {code, static_cast<std::size_t>(length)};
}

std::string from_wide(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        std::uint32_t code = next_code_point(text, at);
        // The limits follow the payload each length can hold: 7, 11, 16 and then 21 bits. U+20AC
        // takes the three-byte branch and becomes E2 82 AC.
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

namespace {

// Both ends of a range are included; 0x1C to 0x20 joins the information separators to the space.
constexpr CodeRange white_space_table[] = {
    {0x09, 0x0D}, {0x1C, 0x20}, {0x85, 0x85}, {0xA0, 0xA0}, {0x1680, 0x1680}, {0x2000, 0x200A},
    {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
};

// Unicode 14, the zero of each script's digits and its nine.
constexpr CodeRange decimal_digit_table[] = {
    {0x30, 0x39}, {0x660, 0x669}, {0x6F0, 0x6F9}, {0x7C0, 0x7C9}, {0x966, 0x96F}, {0x9E6, 0x9EF},
    {0xA66, 0xA6F}, {0xAE6, 0xAEF}, {0xB66, 0xB6F}, {0xBE6, 0xBEF}, {0xC66, 0xC6F}, {0xCE6, 0xCEF},
    {0xD66, 0xD6F}, {0xDE6, 0xDEF}, {0xE50, 0xE59}, {0xED0, 0xED9}, {0xF20, 0xF29}, {0x1040, 0x1049},
    {0x1090, 0x1099}, {0x17E0, 0x17E9}, {0x1810, 0x1819}, {0x1946, 0x194F}, {0x19D0, 0x19D9},
    {0x1A80, 0x1A89}, {0x1A90, 0x1A99}, {0x1B50, 0x1B59}, {0x1BB0, 0x1BB9}, {0x1C40, 0x1C49},
    {0x1C50, 0x1C59}, {0xA620, 0xA629}, {0xA8D0, 0xA8D9}, {0xA900, 0xA909}, {0xA9D0, 0xA9D9},
    {0xA9F0, 0xA9F9}, {0xAA50, 0xAA59}, {0xABF0, 0xABF9}, {0xFF10, 0xFF19}, {0x104A0, 0x104A9},
    {0x10D30, 0x10D39}, {0x11066, 0x1106F}, {0x110F0, 0x110F9}, {0x11136, 0x1113F}, {0x111D0, 0x111D9},
    {0x112F0, 0x112F9}, {0x11450, 0x11459}, {0x114D0, 0x114D9}, {0x11650, 0x11659}, {0x116C0, 0x116C9},
    {0x11730, 0x11739}, {0x118E0, 0x118E9}, {0x11950, 0x11959}, {0x11C50, 0x11C59}, {0x11D50, 0x11D59},
    {0x11DA0, 0x11DA9}, {0x16A60, 0x16A69}, {0x16AC0, 0x16AC9}, {0x16B50, 0x16B59}, {0x1D7CE, 0x1D7D7},
    {0x1D7D8, 0x1D7E1}, {0x1D7E2, 0x1D7EB}, {0x1D7EC, 0x1D7F5}, {0x1D7F6, 0x1D7FF}, {0x1E140, 0x1E149},
    {0x1E2F0, 0x1E2F9}, {0x1E950, 0x1E959}, {0x1FBF0, 0x1FBF9},
};

}  // namespace

// The span views a static table, so it stays valid for the whole run.
std::span<const CodeRange> white_space_ranges() { return white_space_table; }

bool is_white_space(char32_t code) {
    for (const CodeRange& range : white_space_table)
        if (code >= range.first && code <= range.last) return true;
    return false;
}

std::span<const CodeRange> decimal_digit_ranges() { return decimal_digit_table; }

bool is_decimal_digit(char32_t code) {
    if (code < 0x80) return code >= '0' && code <= '9';
    // The ranges are in ascending order: the first whose end is not below
    // the code is the only one that can hold it.
    const CodeRange* range = std::lower_bound(std::begin(decimal_digit_table), std::end(decimal_digit_table), code,
                                              [](const CodeRange& r, char32_t c) { return r.last < c; });
    // U+0665 finds 0x660..0x669 and is a digit. U+0700 finds 0x7C0..0x7C9, which starts above it,
    // so it is not. A code beyond the last range finds the end, which must not be dereferenced.
    return range != std::end(decimal_digit_table) && code >= range->first;
}

std::string bounded(std::string_view bytes, std::size_t limit) {
    // Repaired before it is measured, since replacement can lengthen the text.
    std::string clean = sanitize(bytes);
    if (clean.size() <= limit) return clean;
    // clean[end] is the first byte to be dropped. If it is a continuation byte, the cut would
    // split a character, so `end` moves back to that character's lead. For "a€" with limit 2, it
    // goes from 2 to 1 and leaves "a".
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(clean[end]) & 0xC0) == 0x80) --end;
    clean.resize(end);
    // The ellipsis is added on top of the limit, so a cut text can take up to limit + 3 bytes.
    return clean + "\u2026";
}

}  // namespace tessary::utf8
