#include "platform/link_scheme.hpp"

#include <windows.h>

#include <string>
#include <system_error>

#include "platform/utf8_path.hpp"
#include "platform/win32_text.hpp"

namespace tessary::platform {

namespace {

std::wstring classes_key(std::string_view scheme) { return L"Software\\Classes\\" + win32::wide(scheme); }

std::wstring open_command(const std::filesystem::path& program) {
    return L"\"" + program.wstring() + L"\" \"%1\"";
}

void check(LSTATUS status, const std::string& what) {
    if (status != ERROR_SUCCESS)
        throw std::system_error(static_cast<int>(status), std::system_category(),
                                what + ": " + win32::error_words(static_cast<DWORD>(status)));
}

void set_text(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    HKEY opened = nullptr;
    check(::RegCreateKeyExW(root, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &opened,
                            nullptr),
          "cannot write the link handler");
    const LSTATUS status =
        ::RegSetValueExW(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(opened);
    check(status, "cannot write the link handler");
}

// The command the user's classes open `scheme:` links with; "" when none.
std::wstring current_command(std::string_view scheme) {
    wchar_t value[2048];
    DWORD size = sizeof(value);
    const std::wstring key = classes_key(scheme) + L"\\shell\\open\\command";
    if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return L"";
    return value;
}

}  // namespace

bool link_scheme_is_registered_by_program() { return true; }

void register_link_scheme(std::string_view scheme, const std::filesystem::path& program) {
    const std::wstring key = classes_key(scheme);
    set_text(HKEY_CURRENT_USER, key, nullptr, L"URL:Tessary Downloader link");
    set_text(HKEY_CURRENT_USER, key, L"URL Protocol", L"");
    set_text(HKEY_CURRENT_USER, key + L"\\DefaultIcon", nullptr, L"\"" + program.wstring() + L"\",0");
    set_text(HKEY_CURRENT_USER, key + L"\\shell\\open\\command", nullptr, open_command(program));
}

void unregister_link_scheme(std::string_view scheme, const std::filesystem::path& program) {
    if (current_command(scheme) != open_command(program)) return;
    const LSTATUS status = ::RegDeleteTreeW(HKEY_CURRENT_USER, classes_key(scheme).c_str());
    if (status != ERROR_FILE_NOT_FOUND) check(status, "cannot remove the link handler");
}

}  // namespace tessary::platform
