#pragma once
// UTF-8 as the engine meets it: tool output that may hold broken sequences,
// and texts the progress patterns must read as whole characters.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tessary::utf8 {

// Returns the text with every invalid or cut-short sequence replaced by one
// U+FFFD (the "maximal subpart" rule of the Unicode standard, as Python and
// browsers decode). Valid text comes back unchanged.
std::string sanitize(std::string_view bytes);

// Whether the text is valid UTF-8, which sanitize() would give back as it is.
bool is_valid(std::string_view bytes);

// sanitize()'s text cut to at most `limit` bytes at a character boundary,
// with "…" added when cut: for texts from outside shown in a bounded place.
std::string bounded(std::string_view bytes, std::size_t limit);

// Decodes valid UTF-8 (run sanitize() first on untrusted bytes) into code
// points held in a wstring: UTF-32 where wchar_t has 32 bits.
std::wstring to_wide(std::string_view text);

// The inverse of to_wide().
std::string from_wide(std::wstring_view text);

// One character read from UTF-8 text.
struct Decoded {
    char32_t code;
    std::size_t length;  // in bytes
};

// Reads the character that starts at byte `at` (< text.size()). An invalid
// or cut-short sequence reads as U+FFFD, as long as its maximal subpart, so
// text that sanitize() would repair reads as the repaired text does.
Decoded decode(std::string_view text, std::size_t at);

// Character classes that the C library does not give as Unicode defines them.
struct CodeRange {
    char32_t first;
    char32_t last;
};

// White space as a Unicode-aware trim sees it: the White_Space property plus
// the information separators U+001C..U+001F.
std::span<const CodeRange> white_space_ranges();
bool is_white_space(char32_t code);

// Decimal digits of every script (general category Nd), in runs of ten.
std::span<const CodeRange> decimal_digit_ranges();
bool is_decimal_digit(char32_t code);

}  // namespace tessary::utf8
