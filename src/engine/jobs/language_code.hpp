#pragma once
// What counts as a language code, wherever one comes from the page or a
// tool's description and goes into a tool's arguments (a format selector,
// --sub-langs): the one rule for all of them.
#include <cstddef>
#include <string_view>

namespace tessary::engine {

inline constexpr std::size_t max_language_code_bytes = 35;

// Two or three ASCII letters, then any number of "-" and one to eight
// letters or digits, at most max_language_code_bytes in all: "en", "deu",
// "pt-BR", "zh-Hant". Such a code holds nothing yt-dlp could read as a
// pattern or a selector.
bool is_language_code(std::string_view text);

}  // namespace tessary::engine
