#include "platform/shell_commands.hpp"

namespace tessary::platform {

// -hide_banner -loglevel error: a good conversion writes nothing into the
// log, a failed one only its error.
std::string image_conversion_command(std::string_view format) {
    return "ffmpeg -hide_banner -loglevel error -y -i {} {}." + std::string(format) + " && del {}";
}

}  // namespace tessary::platform
