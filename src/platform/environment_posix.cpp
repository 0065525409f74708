#include "platform/environment.hpp"

#include <malloc.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

extern char** environ;

namespace tessary::platform {

Environment current_environment() {
    Environment env;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        // Splits at the first "=", so "A=b=c" gives the name A and the value "b=c".
        auto eq = text.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        env.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
    return env;
}

std::optional<std::string> get_environment_variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

std::string_view path_list_separator() { return ":"; }

std::string_view example_full_path() { return "/home/you/Videos"; }

std::filesystem::path home_folder() {
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset: an empty path would make whatever is joined to it relative.
    if (home && *home) return home;
    // HOME unset: fall back to the password database, as shells do.
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return std::filesystem::current_path();
}

std::vector<std::string> program_arguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc && argv[i]; ++i) arguments.emplace_back(argv[i]);
    return arguments;
}

std::filesystem::path executable_path() {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return exe;
}

std::filesystem::path executable_folder() { return executable_path().parent_path(); }

bool running_as_root() { return ::geteuid() == 0; }

void give_back_free_memory() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

std::string executable_file_name(std::string_view tool) { return std::string(tool); }

}  // namespace tessary::platform
