#include "engine/jobs/language_code.hpp"

#include "base/ascii.hpp"

namespace tessary::engine {

bool is_language_code(std::string_view text) {
    if (text.size() > max_language_code_bytes) return false;
    std::size_t at = 0;
    while (at < text.size() && ascii::is_letter(text[at])) ++at;
    if (at < 2 || at > 3) return false;
    while (at < text.size()) {
        if (text[at] != '-') return false;
        const std::size_t start = ++at;
        while (at < text.size() && ascii::is_letter_or_digit(text[at])) ++at;
        if (at == start || at - start > 8) return false;
    }
    return true;
}

}  // namespace tessary::engine
