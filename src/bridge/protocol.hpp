#pragma once
// The JSON messages that travel over the page's WebSocket. A frame holds one
// JSON object or a JSON array of objects, taken in order.
//   page to host:  {"id": 7, "call": "load_settings", "args": []}
//   host to page:  {"id": 7, "result": ...} or {"id": 7, "error": "words"}
//                  {"call": "handle_log", "args": ["text\n"]}
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace tessary::bridge {

// A frame or a message that does not follow the protocol, in words the page's
// developer can act on.
class ProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One call from the page. `id` is echoed in the answer when the page sent one.
struct PageRequest {
    std::optional<Json> id;
    std::string operation;
    Json args = Json::array();
};

// What one element of a frame turned out to be: a call, or the reason it is
// not one (with the id when the element carried one).
struct ParsedMessage {
    std::optional<PageRequest> request;
    std::optional<Json> id;
    std::string error;
};

// Frames nest at most this deep: the limit every outside JSON is read with.
using tessary::max_json_depth;

// Splits a frame into its messages. Throws ProtocolError when the frame is
// not JSON at all, nests deeper than max_json_depth (engine/json.hpp), holds
// a number out of range, or is neither an object nor an array.
std::vector<ParsedMessage> parse_frame(std::string_view frame);

// Host-to-page texts. Invalid UTF-8 in strings (tool output in another code
// page) is replaced, never a reason to fail.
std::string call_message(std::string_view function, const Json& args);

// Writes a call of the page's `function` into `out`, one argument after
// another, with no JSON tree of its own: the writer of a log line's call,
// which a flood makes by the million into one kept buffer.
class CallWriter {
public:
    CallWriter(std::string& out, std::string_view function);
    CallWriter& text_arg(std::string_view text);
    CallWriter& json_arg(const Json& value);
    // Where the next argument's JSON text is to be appended, for an argument
    // that writes its own text (a progress record).
    std::string& arg_text();
    // Closes the call; nothing may be added after it.
    void end();

private:
    void _before_arg();

    std::string& out_;
    bool first_ = true;
};
std::string result_message(const std::optional<Json>& id, const Json& result);
std::string error_message(const std::optional<Json>& id, std::string_view error);

// Serialises without ever throwing on invalid UTF-8.
std::string to_text(const Json& value);

}  // namespace tessary::bridge
