#include "bridge/protocol.hpp"

namespace tessary::bridge {

namespace {

Json parse_bounded(std::string_view frame) {
    try {
        return parse_outside_json(frame);
    } catch (const JsonInputError& e) {
        throw ProtocolError(e.what());
    }
}

ParsedMessage parse_message(const Json& message) {
    ParsedMessage parsed;
    if (!message.is_object()) {
        parsed.error = "A message must be a JSON object";
        return parsed;
    }
    // Taken before the checks that can fail, so an error still carries the id. Its JSON type is
    // not checked.
    if (auto id = message.find("id"); id != message.end()) parsed.id = *id;
    auto call = message.find("call");
    if (call == message.end() || !call->is_string()) {
        parsed.error = "A message must name its operation in \"call\"";
        return parsed;
    }
    PageRequest request{parsed.id, call->get<std::string>(), Json::array()};
    if (auto args = message.find("args"); args != message.end()) {
        if (!args->is_array()) {
            parsed.error = "\"args\" must be a JSON array";
            return parsed;
        }
        request.args = *args;
    }
    parsed.request = std::move(request);
    return parsed;
}

}  // namespace

std::vector<ParsedMessage> parse_frame(std::string_view frame) {
    Json value = parse_bounded(frame);
    std::vector<ParsedMessage> messages;
    if (value.is_object()) {
        messages.push_back(parse_message(value));
    } else if (value.is_array()) {
        // Order is kept: [3, {"call": "a"}] gives an error entry, then a request. An empty array
        // gives no messages and no error.
        for (const Json& element : value) messages.push_back(parse_message(element));
    } else {
        throw ProtocolError("A frame must hold a JSON object or an array of objects");
    }
    return messages;
}

std::string to_text(const Json& value) {
    std::string text;
    append_json(text, value);
    return text;
}

CallWriter::CallWriter(std::string& out, std::string_view function) : out_(out) {
    out_ += "{\"call\":";
    append_json_string(out_, function);
    out_ += ",\"args\":[";
}

void CallWriter::_before_arg() {
    if (!first_) out_ += ',';
    first_ = false;
}

CallWriter& CallWriter::text_arg(std::string_view text) {
    _before_arg();
    append_json_string(out_, text);
    return *this;
}

CallWriter& CallWriter::json_arg(const Json& value) {
    _before_arg();
    append_json(out_, value);
    return *this;
}

std::string& CallWriter::arg_text() {
    _before_arg();
    return out_;
}

void CallWriter::end() { out_ += "]}"; }

std::string call_message(std::string_view function, const Json& args) {
    std::string text;
    CallWriter call(text, function);
    if (args.is_array()) {
        for (const Json& arg : args) call.json_arg(arg);
    } else {
        call.json_arg(args);
    }
    call.end();
    return text;
}

std::string result_message(const std::optional<Json>& id, const Json& result) {
    Json message = Json::object();
    if (id) message["id"] = *id;
    message["result"] = result;
    return to_text(message);
}

std::string error_message(const std::optional<Json>& id, std::string_view error) {
    Json message = Json::object();
    if (id) message["id"] = *id;
    message["error"] = error;
    return to_text(message);
}

}  // namespace tessary::bridge
