#include "platform/environment.hpp"

#include <malloc.h>
#include <windows.h>
#include <shellapi.h>

#include <cstring>
#include <cwchar>
#include <vector>

#include "platform/win32_text.hpp"

namespace tessary::platform {

using win32::narrow;
using win32::wide;

Environment current_environment() {
    Environment env;
    wchar_t* block = ::GetEnvironmentStringsW();
    if (!block) return env;
    for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
        std::string text = narrow(entry);
        auto eq = text.find('=');
        // Entries starting with "=" are the shell's per-drive folders, no variables.
        if (eq == std::string::npos || eq == 0) continue;
        std::string name = text.substr(0, eq);
        // Names are case-blind on Windows and the system spells it "Path";
        // the program looks it up as PATH, so it keeps one entry under that name.
        if (_stricmp(name.c_str(), "PATH") == 0) name = "PATH";
        env.emplace(std::move(name), text.substr(eq + 1));
    }
    ::FreeEnvironmentStringsW(block);
    return env;
}

std::optional<std::string> get_environment_variable(const std::string& name) {
    const std::wstring wide_name = wide(name);
    std::vector<wchar_t> buffer(256);
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (length < buffer.size()) return narrow(std::wstring_view(buffer.data(), length));
        buffer.resize(length);
    }
}

std::string_view path_list_separator() { return ";"; }

std::string_view example_full_path() { return "C:\\Users\\you\\Videos"; }

std::filesystem::path home_folder() {
    auto profile = get_environment_variable("USERPROFILE");
    if (profile && !profile->empty()) return std::filesystem::path(win32::wide(*profile));
    return std::filesystem::current_path();
}

std::vector<std::string> program_arguments(int, char**) {
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** split = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!split) return arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(narrow(split[i]));
    ::LocalFree(split);
    return arguments;
}

std::filesystem::path executable_folder() { return executable_path().parent_path(); }

std::filesystem::path executable_path() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        // A full buffer means the name may have been cut: try a larger one.
        if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length));
        if (buffer.size() >= 32768) return {};
        buffer.resize(buffer.size() * 2);
    }
}

bool running_as_root() { return false; }

// The C runtime's heap gives back what it can; Windows trims a process's
// heaps by itself otherwise.
void give_back_free_memory() { ::_heapmin(); }

std::string executable_file_name(std::string_view tool) { return std::string(tool) + ".exe"; }

}  // namespace tessary::platform
