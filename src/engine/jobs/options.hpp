#pragma once
// The options record the page sends with each request: which keys count as
// present and which values count as set (download_request.hpp reads it).
#include <stdexcept>
#include <string>

#include "base/json.hpp"

namespace tessary::engine::options {

// A value of a type the tool argument cannot take as it is. Raised when the
// argument list is built (arguments.hpp); the request turns it into a failed
// job.
class NotText : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The record has the key, whatever its value (null included).
bool is_present(const Json& opts, const std::string& key);

// The key is present and its value is not null, false, zero, "", [] or {}.
bool is_set(const Json& opts, const std::string& key);

// A short name of a JSON value's type for messages: "a number", "null", ...
std::string describe_type(const Json& value);

}  // namespace tessary::engine::options
