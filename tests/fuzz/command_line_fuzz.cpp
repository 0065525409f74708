// The Windows command-line joiner: any argument vector, joined and split back
// by the documented CommandLineToArgvW rules, comes back unchanged. The input
// is the arguments separated by NUL bytes (which no argument can hold).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "platform/command_line.hpp"
#include "windows_command_line.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> arguments;
    if (!input.empty()) {
        std::size_t start = 0;
        while (true) {
            std::size_t end = input.find('\0', start);
            arguments.emplace_back(input.substr(start, end - start));
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
    }
    std::string line = tessary::platform::join_windows_command_line(arguments);
    tessary::fuzz::check(tessary::test::split_like_windows(line) == arguments, "the split gives back every argument");
    return 0;
}
