#include "platform/browser_search.hpp"

#include <optional>

#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/win32_text.hpp"

namespace tessary::platform {

namespace {

struct Browser {
    const char* program;      // "msedge.exe"
    const char* install_tail;  // below Program Files or the user's local data
};

// The program named in HKLM's, then HKCU's, App Paths key for `program`.
std::optional<std::filesystem::path> registered_program(const std::string& program) {
    const std::wstring key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + win32::wide(program);
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        wchar_t value[MAX_PATH * 2];
        DWORD size = sizeof value;
        // The null value name reads the key's default value. size goes in as bytes, not
        // characters, and RegGetValueW ends the string with a null. A missing key or a value too
        // long for the buffer fails, and the next root is tried.
        if (::RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
            continue;
        std::wstring text(value);
        // The value may be quoted.
        if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"') text = text.substr(1, text.size() - 2);
        std::filesystem::path candidate(text);
        if (is_program_file(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> installed(const Browser& browser) {
    for (const char* base : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
        auto folder = get_environment_variable(base);
        // An empty base would turn the candidate into a path relative to the current folder.
        if (!folder || folder->empty()) continue;
        std::filesystem::path candidate =
            std::filesystem::path(win32::wide(*folder)) / win32::wide(browser.install_tail) / browser.program;
        if (is_program_file(candidate)) return candidate;
    }
    return registered_program(browser.program);
}

}  // namespace

const std::vector<std::string>& browser_names() {
    static const std::vector<std::string> names{"msedge", "chrome"};
    return names;
}

std::vector<std::filesystem::path> installed_browsers() {
    std::vector<std::filesystem::path> found;
    for (const Browser& browser : {Browser{"msedge.exe", "Microsoft\\Edge\\Application"},
                                   Browser{"chrome.exe", "Google\\Chrome\\Application"}}) {
        if (auto path = installed(browser)) found.push_back(*path);
    }
    return found;
}

std::filesystem::path browser_behind_launcher(const std::filesystem::path& found) { return found; }

}  // namespace tessary::platform
