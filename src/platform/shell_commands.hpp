#pragma once
// Command texts that a tool hands to the system's command shell.
// shell_commands_posix.cpp gives them for sh, and the Windows
// implementation, shell_commands_win32.cpp, for cmd.
#include <string>
#include <string_view>

namespace tessary::platform {

// The command gallery-dl runs after saving each image (its "--exec" value):
// ffmpeg writes a copy converted to `format` under the old name with its
// extension replaced by ".<format>" (appended when it has none), and only
// when ffmpeg succeeds is the original removed. Each "{}" is left bare for gallery-dl, which replaces it with the
// file's path already quoted for the shell; quoting it again would break
// paths with spaces and let a file name run commands. `format` must be ASCII
// letters and digits only (the caller checks).
std::string image_conversion_command(std::string_view format);

}  // namespace tessary::platform
