#pragma once
// Joining an argument vector into one Windows command line, so that the
// child's CommandLineToArgvW (or C runtime) splits it back into exactly the
// same arguments. A pure function: it is tested on every platform.
#include <string>
#include <vector>

namespace tessary::platform {

// An argument that is empty or holds a space or a tab is put in double quotes;
// a double quote inside is written as \"; backslashes are doubled where they
// stand before a double quote or before the closing quote, and left alone
// elsewhere. Arguments are separated by one space. Text is passed through
// byte for byte, so UTF-8 stays UTF-8.
std::string join_windows_command_line(const std::vector<std::string>& arguments);

}  // namespace tessary::platform
