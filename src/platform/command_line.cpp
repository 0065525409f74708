#include "platform/command_line.hpp"

namespace tessary::platform {

namespace {

bool needs_quotes(const std::string& argument) {
    return argument.empty() || argument.find_first_of(" \t") != std::string::npos;
}

void append_quoted(std::string& out, const std::string& argument) {
    const bool quoted = needs_quotes(argument);
    if (quoted) out += '"';
    std::size_t pending_backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++pending_backslashes;
            continue;
        }
        if (c == '"') {
            // Each backslash before a quote is doubled, and the quote escaped.
            out.append(pending_backslashes * 2 + 1, '\\');
        } else {
            out.append(pending_backslashes, '\\');
        }
        pending_backslashes = 0;
        out += c;
    }
    // Backslashes before the closing quote would escape it: double them.
    out.append(quoted ? pending_backslashes * 2 : pending_backslashes, '\\');
    if (quoted) out += '"';
}

}  // namespace

std::string join_windows_command_line(const std::vector<std::string>& arguments) {
    std::string line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) line += ' ';
        append_quoted(line, arguments[i]);
    }
    return line;
}

}  // namespace tessary::platform
