#include "platform/notifications.hpp"

#include <windows.h>

#include "platform/win32_text.hpp"

namespace tessary::platform {

// Windows shows no notification yet: the window's own status line says how
// each download ended.
void show_notification(const std::string&, const std::string&, const std::string&) {}

namespace {

struct WindowSearch {
    std::wstring title;
    HWND found = nullptr;
};

BOOL CALLBACK match_title(HWND window, LPARAM search_address) {
    auto* search = reinterpret_cast<WindowSearch*>(search_address);
    if (!::IsWindowVisible(window)) return TRUE;
    wchar_t title[512];
    const int length = ::GetWindowTextW(window, title, 512);
    if (std::wstring_view(title, static_cast<std::size_t>(length)).starts_with(search->title)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

void bring_window_forward(const std::string& window_title) {
    WindowSearch search{win32::wide(window_title)};
    ::EnumWindows(match_title, reinterpret_cast<LPARAM>(&search));
    if (!search.found) return;
    if (::IsIconic(search.found)) ::ShowWindow(search.found, SW_RESTORE);
    ::SetForegroundWindow(search.found);
}

}  // namespace tessary::platform
