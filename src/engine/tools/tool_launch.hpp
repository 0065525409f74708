#pragma once
// What every run of a tool shares, whether it downloads or only looks: where
// the tool is, the environment it runs in, the check that keeps an address
// from being read as an option.
#include <string>
#include <vector>

#include "base/json.hpp"
#include "engine/tools/tool_catalogue.hpp"
#include "platform/process.hpp"

namespace tessary::engine {

// The path of the tool's main file in the tool folder `bin_dir`.
std::string tool_path(const std::string& bin_dir, ToolId tool);

// The program's environment with the tool's own folder first on PATH, so
// that whatever the tool starts (ffmpeg, deno) comes from the tool folder,
// and with the tools' output in UTF-8.
platform::Environment tool_environment(const std::string& program);

// The URL goes last on the tool's command line; one that begins with "-"
// would be read as an option (yt-dlp's and gallery-dl's --exec run
// commands), so such text never reaches a tool. Throws std::invalid_argument.
void check_not_an_option(const std::string& url);

}  // namespace tessary::engine
