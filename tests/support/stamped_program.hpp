#pragma once
// Stand-ins for the programs in a tool's release: copies of the test tool
// stamped_version (tests/tools/stamped_version.cpp) with the answer they give
// to a version question written into their bytes. They are programs of this
// system (ELF or MZ), so they pass every check an installed tool must.
#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/environment.hpp"
#include "scratch_folder.hpp"

namespace tessary::test {

// The bytes of a program that prints `version_line` and exits with 0; with
// an empty line it prints nothing and exits with 3.
inline std::string stamped_program(const std::string& version_line) {
    static const std::string marker = "TESSARY-STAMPED-VERSION:";
    constexpr std::size_t room = 160 - 24 - 1;  // the stamp's size, less the marker and the ending NUL
    if (version_line.size() > room) throw std::invalid_argument("the version line is too long to stamp");
    std::string program = read_bytes(std::filesystem::path(TESSARY_TEST_TOOLS_DIR) /
                                      platform::executable_file_name("stamped_version"));
    const std::size_t at = program.find(marker);
    if (at == std::string::npos || program.find(marker, at + 1) != std::string::npos) {
        throw std::runtime_error("stamped_version has no single marker to stamp");
    }
    std::string stamp = version_line;
    stamp.resize(room + 1, '\0');
    program.replace(at + marker.size(), stamp.size(), stamp);
    return program;
}

}  // namespace tessary::test
