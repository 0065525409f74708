#include "platform/browser_search.hpp"

#include <fstream>
#include <string>

#include "platform/files.hpp"

namespace tessary::platform {

namespace {

// Debian's launcher is about 5 KiB; a program file is not read further.
constexpr std::size_t longest_launcher = 64 * 1024;

// Whether `file` is a script that sources Debian's folder of browser
// settings, as Debian's launcher does.
bool is_debian_launcher(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string text(longest_launcher, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text.starts_with("#!") && text.find("/etc/chromium.d/") != std::string::npos;
}

}  // namespace

const std::vector<std::string>& browser_names() {
    static const std::vector<std::string> names{"chromium", "chromium-browser", "google-chrome",
                                                "google-chrome-stable", "microsoft-edge"};
    return names;
}

std::vector<std::filesystem::path> installed_browsers() { return {}; }

std::filesystem::path browser_behind_launcher(const std::filesystem::path& found) {
    if (!is_debian_launcher(found)) return found;
    // The launcher in <prefix>/bin starts <prefix>/lib/<its name>/<its name>.
    const auto name = found.filename();
    auto program = (found.parent_path().parent_path() / "lib" / name / name).lexically_normal();
    return is_program_file(program) ? program : found;
}

}  // namespace tessary::platform
