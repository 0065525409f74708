// Prints the arguments it was given (after its own path) as one JSON array,
// as the C runtime and CommandLineToArgvW split them on Windows, so that a
// test can see the command-line quoting end to end.
#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

#ifdef _WIN32
std::vector<std::string> arguments(int, char**) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> out;
    for (int i = 1; i < count; ++i) {
        const std::wstring text(wide[i]);
        int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
        std::string utf8(std::size_t(size), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), utf8.data(), size, nullptr, nullptr);
        out.push_back(utf8);
    }
    ::LocalFree(wide);
    return out;
}
#else
std::vector<std::string> arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }
#endif

}  // namespace

int main(int argc, char** argv) {
    const std::string text = nlohmann::json(arguments(argc, argv)).dump() + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
