#pragma once
// How deeply a JSON text nests, counted from the text itself, to hold the
// depth limit of a parser against something that does not share its code.
#include <algorithm>
#include <string_view>

namespace tessary::fuzz {

// The most arrays and objects open at once in valid JSON text.
inline int nesting_depth(std::string_view json_text) {
    int depth = 0;
    int deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : json_text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

}  // namespace tessary::fuzz
