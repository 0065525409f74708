#include "engine/tools/tool_versions.hpp"

#include <algorithm>
#include <string_view>

#include "engine/tools/tool_catalogue.hpp"
#include "platform/environment.hpp"
#include "platform/run_tool.hpp"

namespace tessary::engine {

namespace {

constexpr std::size_t longest_version = 64;

// ffmpeg's, ffprobe's and deno's first lines name the program before the
// version and say more after it; the version is the word after the name.
std::string without_program_name(const std::string& line) {
    for (std::string_view name : {"ffmpeg version ", "ffprobe version ", "deno "}) {
        if (!line.starts_with(name)) continue;
        const std::string rest = line.substr(name.size());
        return rest.substr(0, rest.find(' '));
    }
    return line;
}

// The first line of `output`, trimmed, when it is short printable text.
std::optional<std::string> version_line(const std::string& output) {
    std::string line = without_program_name(output.substr(0, output.find_first_of("\r\n")));
    const auto is_space = [](char c) { return c == ' ' || c == '\t'; };
    while (!line.empty() && is_space(line.back())) line.pop_back();
    line.erase(line.begin(), std::find_if_not(line.begin(), line.end(), is_space));
    const bool printable = std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
    if (line.empty() || line.size() > longest_version || !printable) return std::nullopt;
    return line;
}

Json version_or_null(const std::optional<std::string>& version) { return version ? Json(*version) : Json(); }

}  // namespace

std::optional<std::string> tool_version(const std::string& program, std::chrono::milliseconds timeout) {
    return tool_version(program, "--version", timeout);
}

std::optional<std::string> tool_version(const std::string& program, const std::string& version_argument,
                                        std::chrono::milliseconds timeout) {
    platform::LaunchOptions launch;
    launch.argv = {program, version_argument};
    launch.environment = platform::current_environment();
    launch.hide_console_window = true;
    platform::RunOptions limits;
    limits.timeout = timeout;
    limits.max_output = version_output_limit;
    try {
        const platform::RunResult run = platform::run_tool(launch, limits);
        // Missing or not a program, killed for its time or its output, or failed.
        if (run.start != platform::RunStart::started || run.timed_out || run.output_cut || run.exit_status != 0)
            return std::nullopt;
        return version_line(run.output);
    } catch (const platform::ProcessError&) {
        return std::nullopt;  // its output could not be read
    }
}

Json ToolVersions::to_json() const {
    return Json{{tool_name(ToolId::ytdlp), version_or_null(ytdlp)}, {tool_name(ToolId::gallerydl), version_or_null(gallerydl)}};
}

ToolVersions tool_versions(const std::string& ytdlp_path, const std::string& gallerydl_path) {
    return {tool_version(ytdlp_path), tool_version(gallerydl_path)};
}

}  // namespace tessary::engine
