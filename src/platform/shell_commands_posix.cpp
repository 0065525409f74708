#include "platform/shell_commands.hpp"

namespace tessary::platform {

// -hide_banner -loglevel error: a good conversion writes nothing into the
// log, a failed one only its error. -nostdin: ffmpeg would otherwise read the
// program's standard input, which the tool inherits, and could stall on it or
// swallow its keys. The new name is the path with the file name's extension
// (a dot after its first character) replaced; a file already in the format
// is left as it is.
std::string image_conversion_command(std::string_view format) {
    const std::string extension(format);
    return "f={}; case \"${f##*/}\" in ?*.*) o=\"${f%.*}." + extension + "\" ;; *) o=\"$f." + extension +
           "\" ;; esac; [ \"$o\" = \"$f\" ] || { ffmpeg -hide_banner -loglevel error -nostdin -y -i \"$f\" \"$o\" && rm \"$f\"; }";
}

}  // namespace tessary::platform
