#include "platform/shell_commands.hpp"

namespace tessary::platform {

// -hide_banner -loglevel error: a good conversion writes nothing into the
// log, a failed one only its error. The for loop takes the quoted path apart:
// %~fF is the whole path, %~dpnF the path without the file name's extension,
// %~xF that extension; a file already in the format is left as it is.
std::string image_conversion_command(std::string_view format) {
    const std::string extension(format);
    return "for %F in ({}) do @if /I not \"%~xF\"==\"." + extension +
           "\" (ffmpeg -hide_banner -loglevel error -y -i \"%~fF\" \"%~dpnF." + extension + "\" && del \"%~fF\")";
}

}  // namespace tessary::platform
