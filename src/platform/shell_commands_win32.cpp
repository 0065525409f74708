#include "platform/shell_commands.hpp"

namespace tessary::platform {

std::string image_conversion_command(std::string_view format) {
    return "ffmpeg -y -i {} {}." + std::string(format) + " && del {}";
}

}  // namespace tessary::platform
