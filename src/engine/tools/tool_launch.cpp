#include "engine/tools/tool_launch.hpp"

#include <stdexcept>

#include "platform/environment.hpp"
#include "platform/utf8_path.hpp"

namespace tessary::engine {

std::string tool_path(const std::string& bin_dir, ToolId tool) {
    return platform::utf8_from_path(platform::path_from_utf8(bin_dir) / tool_file_names(tool).front());
}

platform::Environment tool_environment(const std::string& program) {
    platform::Environment environment = platform::current_environment();
    auto old_path = environment.find("PATH");
    std::string rest = old_path == environment.end() ? "" : old_path->second;
    std::string folder = platform::utf8_from_path(platform::path_from_utf8(program).parent_path());
    environment["PATH"] = folder + std::string(platform::path_list_separator()) + rest;
    // The tools are Python programs. Writing into a pipe on Windows, Python
    // would use the ANSI code page, and titles in other scripts would reach
    // the log and the file names corrupted; the output is read as UTF-8.
    environment["PYTHONIOENCODING"] = "utf-8";
    return environment;
}

void check_not_an_option(const std::string& url) {
    if (url.starts_with("-"))
        throw std::invalid_argument("\"" + url + "\" is not a web address: it begins with \"-\", which the tools would read as an option.");
}

}  // namespace tessary::engine
