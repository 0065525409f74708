#include "engine/provisioning.hpp"

#include "engine/utils.hpp"
#include "platform/environment.hpp"

namespace tessary::engine {

namespace fs = std::filesystem;

namespace {

// A name already taken in the tool folder, even by a broken link, is left
// alone: the tool there may be one the updater put in.
bool already_present(const fs::path& file) {
    return fs::exists(fs::symlink_status(file));
}

void copy_keeping_time_and_mode(const fs::path& from, const fs::path& to) {
    // copy_file gives the copy the source's permission bits (so a read-only
    // tool stays read-only); the time is set afterwards, which the owner may
    // do on a read-only file.
    fs::copy_file(from, to, fs::copy_options::none);
    fs::last_write_time(to, fs::last_write_time(from));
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
        copy_keeping_time_and_mode(source, target);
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
