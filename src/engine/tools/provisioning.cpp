#include "engine/tools/provisioning.hpp"

#include "base/random_hex.hpp"
#include "engine/store/app_data.hpp"
#include "engine/tools/tool_catalogue.hpp"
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

// Copies under a temporary name and renames the whole copy into place, so a
// program ended in the middle of the copy never leaves a partial tool under
// the tool's name (the temporary file is a leftover the tool manager removes).
void copy_whole(const fs::path& source, const fs::path& target) {
    fs::path temporary = target;
    temporary += ".new-" + random_hex(12);
    try {
        platform::copy_file_keeping_time(source, temporary);
        platform::replace_file(temporary, target);
    } catch (...) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    }
}

}  // namespace

ToolOrigin bundled_origin(const fs::path& source) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(source, error))) return ToolOrigin::bundled;
    const fs::path target = fs::canonical(source, error);
    if (error) return ToolOrigin::bundled;
    const fs::path system_programs = "/usr/bin";
    return target.parent_path() == system_programs ? ToolOrigin::debian : ToolOrigin::bundled;
}

std::vector<std::string> bundled_tool_names() {
    std::vector<std::string> names;
    for (ToolId tool : {ToolId::ytdlp, ToolId::ffmpeg, ToolId::deno, ToolId::gallerydl}) {
        names.push_back(tool_file_names(tool).front());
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
        copy_whole(source, target);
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
