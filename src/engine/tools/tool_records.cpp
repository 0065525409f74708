#include "engine/tools/tool_records.hpp"

#include <fstream>
#include <system_error>
#include <type_traits>

#include "base/json.hpp"
#include "platform/files.hpp"

namespace tessary::engine {

namespace {

std::string read_bounded(const std::filesystem::path& file) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    // A file of exactly max_record_file_size, 262144 bytes, is still read.
    if (error || size > max_record_file_size) return "";
    std::ifstream in(file, std::ios::binary);
    std::string text(static_cast<std::size_t>(size), '\0');
    // A file that shrank since its size was taken fails here, so no half-filled text gets out.
    if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) return "";
    return text;
}

template <typename Value>
std::optional<Value> member(const Json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end()) return std::nullopt;
    if constexpr (std::is_same_v<Value, std::string>) {
        if (found->is_string()) return found->get<std::string>();
    } else if constexpr (std::is_same_v<Value, bool>) {
        if (found->is_boolean()) return found->get<bool>();
    } else {
        // Whole numbers alone pass: 12 is taken, while 12.5 or "12" gives nullopt.
        if (found->is_number_integer()) return found->get<Value>();
    }
    return std::nullopt;
}

ToolRecord read_record(const Json& object) {
    ToolRecord record;
    record.origin = origin_from_word(member<std::string>(object, "origin").value_or(""));
    record.last_check = member<std::string>(object, "last_check").value_or("");
    record.last_check_ok = member<bool>(object, "last_check_ok").value_or(true);
    record.last_check_time = member<std::int64_t>(object, "last_check_time");
    return record;
}

}  // namespace

std::string_view origin_word(ToolOrigin origin) {
    switch (origin) {
        case ToolOrigin::bundled: return "bundled";
        case ToolOrigin::debian: return "debian";
        case ToolOrigin::fetched: return "fetched";
        case ToolOrigin::updated: return "updated";
        case ToolOrigin::unknown: break;
    }
    return "";
}

ToolOrigin origin_from_word(std::string_view word) {
    for (ToolOrigin origin : {ToolOrigin::bundled, ToolOrigin::debian, ToolOrigin::fetched, ToolOrigin::updated}) {
        if (origin_word(origin) == word) return origin;
    }
    return ToolOrigin::unknown;
}

ToolRecords ToolRecords::load(const std::filesystem::path& file) {
    ToolRecords records;
    Json root;
    try {
        root = parse_outside_json(read_bounded(file));
    } catch (const JsonInputError&) {
        return records;
    }
    if (!root.is_object()) return records;
    // Read before the tools, so that it is kept even when "tools" is missing or no object.
    records.last_release_check = member<std::int64_t>(root, "last_release_check");
    const auto tools = root.find("tools");
    if (tools == root.end() || !tools->is_object()) return records;
    for (const auto& [name, record] : tools->items()) {
        if (record.is_object()) records.tools[name] = read_record(record);
    }
    return records;
}

void ToolRecords::save(const std::filesystem::path& file) const {
    Json root = Json::object();
    Json tool_records = Json::object();
    for (const auto& [name, record] : tools) {
        Json entry{{"origin", origin_word(record.origin)}, {"last_check", record.last_check}, {"last_check_ok", record.last_check_ok}};
        if (record.last_check_time) entry["last_check_time"] = *record.last_check_time;
        tool_records[name] = std::move(entry);
    }
    root["tools"] = std::move(tool_records);
    if (last_release_check) root["last_release_check"] = *last_release_check;
    platform::write_file_atomically(file, root.dump(2) + "\n");
}

}  // namespace tessary::engine
