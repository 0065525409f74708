// A frame as a page sends it over the WebSocket, taken the way the server
// takes it: split into messages, each checked against the operation table,
// run, and answered. Whatever the frame holds, every message gets an answer
// that is valid JSON, nothing but the refusals the server catches escapes,
// and no frame that nests deeper than the limit gets through.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/operation_table.hpp"
#include "bridge/protocol.hpp"
#include "fuzz_check.hpp"
#include "json_depth.hpp"

using namespace tessary::bridge;
using tessary::Json;
using tessary::fuzz::check;

namespace {

// Operations of the program's shapes (no arguments, optional ones, several,
// run apart); each gives its arguments back, or refuses text it needs the way
// the real ones do, so answers carry what the page sent.
const OperationTable& operations() {
    static const OperationTable table = [] {
        OperationTable t;
        auto echo = [](const Json& args) { return args; };
        t.add("load_settings", 0, 0, [](const Json&) { return Json::object(); });
        t.add("save_setting", 3, 3, [](const Json& args) {
            if (!args[0].is_string() || !args[1].is_string()) throw std::invalid_argument("The tab must be text");
            return args[2];
        });
        t.add("select_save_location", 0, 1, echo, Scheduling::apart);
        t.add("start_single_video_download", 3, 3, echo);
        t.add("cancel_download", 1, 1, [](const Json& args) { return Json(args.at(0).get<std::string>()); });
        return t;
    }();
    return table;
}

void check_answer(const std::string& answer) {
    Json parsed = Json::parse(answer, nullptr, /*allow_exceptions=*/false);
    check(parsed.is_object() && (parsed.contains("result") || parsed.contains("error")), "an answer is a JSON object");
}

std::string answer(const PageRequest& request) {
    try {
        operations().check_call(request.operation, request.args);
    } catch (const std::invalid_argument& e) {
        return error_message(request.id, e.what());
    }
    try {
        return result_message(request.id, operations().invoke(request.operation, request.args));
    } catch (const std::exception& e) {
        return error_message(request.id, e.what());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view frame(reinterpret_cast<const char*>(data), size);
    std::vector<ParsedMessage> messages;
    try {
        messages = parse_frame(frame);
    } catch (const ProtocolError& e) {
        check_answer(error_message(std::nullopt, e.what()));
        return 0;
    }
    check(tessary::fuzz::nesting_depth(frame) <= max_json_depth, "a frame that nests too deeply is refused");
    for (const ParsedMessage& message : messages) {
        check(message.request.has_value() != !message.error.empty(), "a message is a call or a refusal");
        check_answer(message.request ? answer(*message.request) : error_message(message.id, message.error));
    }
    return 0;
}
