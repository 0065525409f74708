#include "platform/shell_commands.hpp"

namespace tessary::platform {

// -nostdin: ffmpeg would otherwise read the program's standard input, which
// the tool inherits, and could stall on it or swallow its keys.
std::string image_conversion_command(std::string_view format) {
    return "ffmpeg -nostdin -y -i {} {}." + std::string(format) + " && rm {}";
}

}  // namespace tessary::platform
