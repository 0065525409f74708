#pragma once
// JSON as the program uses it everywhere: objects keep the order in which
// their members were first stored, so settings files and progress records
// come out in a fixed order.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tessary {
using Json = nlohmann::ordered_json;

// JSON read from outside the program (the page's frames, settings.json) may
// nest at most this many arrays and objects. Copying, printing and comparing
// a value recurse once a level, so a deeper value could overflow the stack.
inline constexpr int max_json_depth = 32;

// Outside JSON that cannot be taken, in words a developer can act on.
class JsonInputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses outside JSON, refusing it before it is built when it nests deeper
// than max_json_depth. Throws JsonInputError for text that is not JSON, not
// UTF-8, nests too deeply or holds a number too large to represent.
Json parse_outside_json(std::string_view text);

// Appends the JSON text of a value or of a string to `out`, as compact as
// Json::dump() writes it and, like dump() with error_handler_t::replace,
// with every invalid UTF-8 sequence in a string written as U+FFFD. No string
// of its own is made: a flood of log lines makes messages by the million,
// each into a buffer its writer keeps.
void append_json_string(std::string& out, std::string_view text);
void append_json(std::string& out, const Json& value);
// A number as append_json() writes it: a double in the shortest form that
// reads back the same, with ".0" after a whole one, and as null when it is
// not finite (JSON cannot hold it).
void append_json_number(std::string& out, double number);
void append_json_number(std::string& out, std::int64_t number);

}  // namespace tessary
