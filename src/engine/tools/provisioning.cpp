#include "engine/tools/provisioning.hpp"

#include "engine/store/app_data.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"

namespace tessary::engine {

namespace fs = std::filesystem;

namespace {

// A name already taken in the tool folder, even by a broken link, is left
// alone: the tool there may be one the updater put in.
bool already_present(const fs::path& file) {
    return fs::exists(fs::symlink_status(file));
}

}  // namespace

std::vector<std::string> bundled_tool_names() {
    std::vector<std::string> names;
    for (const char* tool : {"yt-dlp", "ffmpeg", "deno", "gallery-dl"}) {
        names.push_back(platform::executable_file_name(tool));
    }
    return names;
}

std::vector<std::string> provision_tools(const fs::path& resource_folder, const fs::path& tool_folder) {
    fs::create_directories(tool_folder);
    std::vector<std::string> copied;
    for (const auto& name : bundled_tool_names()) {
        fs::path target = tool_folder / name;
        fs::path source = resource_folder / name;
        if (already_present(target) || !fs::exists(source)) continue;
        platform::copy_file_keeping_time(source, target);
        copied.push_back(name);
    }
    return copied;
}

fs::path resource_folder() {
    fs::path folder = platform::executable_folder();
    return folder.empty() ? fs::absolute(fs::current_path()) : folder;
}

fs::path utils::setup_persistent_binaries() {
    fs::path tool_folder = program_data_folder() / "bin";
    provision_tools(resource_folder(), tool_folder);
    return tool_folder;
}

}  // namespace tessary::engine
