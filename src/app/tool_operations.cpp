// The Tools panel's operations: each tool's status, fetching tools, going
// back to a tool's previous version and asking for a newer yt-dlp.
#include <algorithm>
#include <exception>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/operation_arguments.hpp"
#include "app/operations.hpp"
#include "base/utf8.hpp"

namespace tessary::app {

namespace {

// Where the page keeps its Tools panel choices.
constexpr const char* TOOLS_SETTINGS = "tools";
constexpr const char* CHANNEL_KEY = "ytdlp_channel";

// A name the page sent, quoted and cut short for the words that refuse it.
std::string quoted(const Json& value) {
    const std::string text = value.is_string() ? value.get<std::string>()
                                               : value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return "\"" + utf8::bounded(text, 100) + "\"";
}

engine::ToolId tool_argument(const Json& value) {
    const std::optional<engine::ToolId> tool =
        value.is_string() ? engine::tool_from_name(value.get<std::string>()) : std::nullopt;
    if (!tool) {
        throw std::invalid_argument("There is no tool called " + quoted(value) +
                                    ": the tools are yt-dlp, gallery-dl, ffmpeg and deno.");
    }
    return *tool;
}

// get_tools' argument: an array of tool names, each named once at most.
std::vector<engine::ToolId> tools_argument(const Json& value) {
    if (!value.is_array()) throw std::invalid_argument("The tools to get must be a list of tool names.");
    if (value.empty()) throw std::invalid_argument("Choose at least one tool to get.");
    if (value.size() > std::size(engine::all_tools))
        throw std::invalid_argument("The list of tools to get is longer than the four tools.");
    std::vector<engine::ToolId> tools;
    for (const Json& name : value) {
        const engine::ToolId tool = tool_argument(name);
        if (std::find(tools.begin(), tools.end(), tool) != tools.end())
            throw std::invalid_argument(std::string(engine::tool_name(tool)) + " is named twice in the tools to get.");
        tools.push_back(tool);
    }
    return tools;
}

// The yt-dlp releases the user chose to follow in the panel; stable when
// the setting is missing or is no channel.
engine::Channel chosen_channel(engine::SettingsManager& settings) {
    const Json all = settings.get_all_settings();
    const auto group = all.find(TOOLS_SETTINGS);
    if (group == all.end() || !group->is_object()) return engine::Channel::stable;
    const auto value = group->find(CHANNEL_KEY);
    if (value == group->end() || !value->is_string()) return engine::Channel::stable;
    return engine::channel_from_name(value->get<std::string>()).value_or(engine::Channel::stable);
}

Json tools_status(engine::ToolManager& tool_manager) {
    const std::vector<engine::ToolStatus> statuses = tool_manager.status();
    Json tools = Json::array();
    Json missing = Json::array();
    const engine::ToolStatus* ytdlp = nullptr;
    const engine::ToolStatus* deno = nullptr;
    for (const engine::ToolStatus& status : statuses) {
        tools.push_back(status.to_json());
        if (!status.present) missing.push_back(engine::tool_name(status.tool));
        if (status.tool == engine::ToolId::ytdlp) ytdlp = &status;
        if (status.tool == engine::ToolId::deno) deno = &status;
    }
    const auto words_or_null = [](const std::optional<std::string>& words) { return words ? Json(*words) : Json(); };
    return {{"tools", std::move(tools)},
            {"missing", std::move(missing)},
            {"warning", words_or_null(ytdlp ? engine::ToolManager::age_warning(*ytdlp) : std::nullopt)},
            {"deno_warning",
             words_or_null(ytdlp && deno ? engine::ToolManager::deno_warning(*ytdlp, *deno) : std::nullopt)}};
}

// The fetch's calls into the page. The page may be gone by then; the fetch
// goes on and its result stays in the record, so a failed call is dropped.
engine::ToolManager::Callbacks page_callbacks(engine::FrontEnd& front_end) {
    return {
        [&front_end](const engine::ToolProgress& progress) {
            try {
                front_end.tools_progress(progress.to_json());
            } catch (const std::exception&) {
                // the page can no longer be reached
            }
        },
        [&front_end](const engine::ToolsResult& result) {
            try {
                front_end.tools_finished(result.to_json());
            } catch (const std::exception&) {
                // the page can no longer be reached
            }
        },
    };
}

}  // namespace

void register_tool_operations(bridge::OperationTable& table, const ProgramObjects& objects) {
    engine::ToolManager& tool_manager = objects.tool_manager;
    engine::SettingsManager& settings = objects.settings_mgr;
    engine::FrontEnd& front_end = objects.front_end;
    // Asks each tool its version, a few seconds at most each.
    table.add("tools_status", 0, 0, [&tool_manager](const Json&) { return tools_status(tool_manager); },
              bridge::Scheduling::apart);
    // Returns once the fetch has started; its progress and end come as
    // tools_progress and tools_finished.
    table.add("get_tools", 1, 1, [&tool_manager, &settings, &front_end](const Json& args) {
        tool_manager.start_install(tools_argument(args[0]), chosen_channel(settings), page_callbacks(front_end));
        return Json();
    });
    table.add("cancel_tools", 0, 0, [&tool_manager](const Json&) {
        tool_manager.cancel();
        return Json();
    });
    // Asks the tool its version once it is back.
    table.add("go_back_tool", 1, 1, [&tool_manager](const Json& args) {
        return Json(tool_manager.go_back(tool_argument(args[0])));
    }, bridge::Scheduling::apart);
    // Asks the release host.
    table.add("check_tool_update", 1, 1, [&tool_manager](const Json& args) {
        if (!args[0].is_boolean()) throw std::invalid_argument("Whether to ask only once a day must be true or false.");
        const std::optional<std::string> words = tool_manager.check_for_update(args[0].get<bool>());
        return words ? Json(*words) : Json();
    }, bridge::Scheduling::apart);
}

}  // namespace tessary::app
