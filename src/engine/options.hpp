#pragma once
// The options record the page sends with each request: which keys count as
// present, which values count as set, and reading them with their defaults.
#include <stdexcept>
#include <string>

#include "engine/json.hpp"

namespace tessary::engine::options {

// A value of a type the tool argument cannot take as it is. Raised when the
// argument list is built; the request turns it into a failed job.
class NotText : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The record has the key, whatever its value (null included).
bool is_present(const Json& opts, const std::string& key);

// The key is present and its value is not null, false, zero, "", [] or {}.
bool is_set(const Json& opts, const std::string& key);

// The value of a key that must be text, or `fallback` when the key is not
// present. Throws NotText for a present value that is not text.
std::string text_or(const Json& opts, const std::string& key, const std::string& fallback);

// The value of "save_path", which every download request needs. Throws
// std::invalid_argument when it is missing and, because it is joined into
// output templates, when it is not text.
std::string required_save_path(const Json& opts);

// A short name of a JSON value's type for messages: "a number", "null", ...
std::string describe_type(const Json& value);

}  // namespace tessary::engine::options
