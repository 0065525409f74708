#include "base/json.hpp"

#include <string>

namespace tessary {

Json parse_outside_json(std::string_view text) {
    // The callback sees each value as it is read, with the number of arrays
    // and objects around it; an array or object that starts at depth N is
    // level N + 1. Refusing at its start keeps a hostile text from building
    // the deep tree at all, empty containers included.
    auto limit_depth = [](int depth, Json::parse_event_t event, Json&) {
        bool opens = event == Json::parse_event_t::array_start || event == Json::parse_event_t::object_start;
        if (opens && depth >= max_json_depth) {
            throw JsonInputError("JSON nests deeper than " + std::to_string(max_json_depth) + " levels");
        }
        return true;
    };
    // The reader takes a NUL byte for the end of the text and would accept
    // "{}" followed by a NUL and anything at all; JSON text never holds one.
    if (text.find('\0') != std::string_view::npos) throw JsonInputError("Malformed JSON: a NUL byte in the text");
    try {
        return Json::parse(text.begin(), text.end(), limit_depth);
    } catch (const Json::exception& e) {
        // parse_error for bad syntax or bytes, out_of_range for a number
        // such as 1e999 that overflows a double.
        throw JsonInputError(std::string("Malformed JSON: ") + e.what());
    }
}

}  // namespace tessary
