#pragma once
// A reference for the Windows command-line joiner: splits a command line back
// into arguments by the documented CommandLineToArgvW rules. Used by the unit
// tests and by the joiner's fuzzer.
#include <string>
#include <vector>

namespace tessary::test {

// Splits a command line the way CommandLineToArgvW does for every argument
// after the program name: white space separates arguments outside quotes;
// 2n backslashes before a quote give n backslashes and the quote toggles
// quoting; 2n+1 give n backslashes and a literal quote; inside quotes, a
// quote right after a closing quote is literal; other backslashes are literal.
inline std::vector<std::string> split_like_windows(const std::string& line) {
    std::vector<std::string> arguments;
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (true) {
        while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= n) break;
        std::string argument;
        bool in_quotes = false;
        while (i < n && (in_quotes || (line[i] != ' ' && line[i] != '\t'))) {
            if (line[i] == '\\') {
                std::size_t count = 0;
                while (i < n && line[i] == '\\') ++count, ++i;
                if (i < n && line[i] == '"') {
                    argument.append(count / 2, '\\');
                    if (count % 2 == 1) {
                        argument += '"';
                        ++i;
                    }
                } else {
                    argument.append(count, '\\');
                }
            } else if (line[i] == '"') {
                ++i;
                if (in_quotes && i < n && line[i] == '"') {
                    argument += '"';
                    ++i;
                } else {
                    in_quotes = !in_quotes;
                }
            } else {
                argument += line[i++];
            }
        }
        arguments.push_back(argument);
    }
    return arguments;
}

}  // namespace tessary::test
