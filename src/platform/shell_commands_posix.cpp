#include "platform/shell_commands.hpp"

namespace tessary::platform {

// -hide_banner -loglevel error: a good conversion writes nothing into the
// log, a failed one only its error. -nostdin: ffmpeg would otherwise read the
// program's standard input, which the tool inherits, and could stall on it or
// swallow its keys.
std::string image_conversion_command(std::string_view format) {
    return "ffmpeg -hide_banner -loglevel error -nostdin -y -i {} {}." + std::string(format) + " && rm {}";
}

}  // namespace tessary::platform
