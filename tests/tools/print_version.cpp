// Stands in for a tool asked its version: prints the file <its own path>
// + ".version" and exits with 0, or exits with 3 when that file is missing.
// A test serves this program as a tool's new release, so the version the
// updated tool gives is the one the test wrote beside it.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int, char** argv) {
    std::ifstream file(std::string(argv[0]) + ".version", std::ios::binary);
    if (!file) return 3;
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
