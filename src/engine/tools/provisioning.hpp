#pragma once
// Copying the tools that come with the program into the per-user tool
// folder. utils::setup_persistent_binaries() is the program's entry to it;
// this is the same work with the two folders given, for tests.
#include <filesystem>

#include "engine/tools/tool_records.hpp"
#include <string>
#include <vector>

namespace tessary::engine {

// The tools in the order they are provisioned, as file names on this system.
std::vector<std::string> bundled_tool_names();

// Creates `tool_folder` with its parents, then copies each bundled tool from
// `resource_folder` that the tool folder does not hold yet, keeping its
// modification time and permission bits (each under a temporary name first,
// then renamed, so a copy is whole or absent). Tools missing from the resource
// folder are skipped. Returns the names copied. Throws
// std::filesystem::filesystem_error in the system's words.
std::vector<std::string> provision_tools(const std::filesystem::path& resource_folder,
                                         const std::filesystem::path& tool_folder);

// Where a bundled tool comes from, for the Tools panel: Debian's when
// `source` (in the resource folder) is a link to a program in /usr/bin, as
// the .deb links Debian's own tools there; otherwise the program's own.
ToolOrigin bundled_origin(const std::filesystem::path& source);

// The folder that holds what comes with the program: the program's own
// folder, or the current working folder when that cannot be found.
std::filesystem::path resource_folder();

}  // namespace tessary::engine

namespace tessary::engine::utils {

// Copies the tools that come with the program into the tool folder
// (program_data_folder()/bin) unless a copy is already there, and returns the
// tool folder. Throws std::runtime_error (or filesystem_error) in the
// failure's own words when the folder cannot be made or a copy fails.
std::filesystem::path setup_persistent_binaries();

}  // namespace tessary::engine::utils
