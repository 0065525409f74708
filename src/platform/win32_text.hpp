#pragma once
// What every Windows file of the platform layer shares: the program keeps
// text in UTF-8 and converts to UTF-16 right at each system call, and reports
// failures in the system's own words. Windows builds only.
#include <windows.h>

#include <string>
#include <string_view>
#include <system_error>

namespace tessary::platform::win32 {

// UTF-8 to UTF-16 and back. Bytes that are not UTF-8 become U+FFFD.
std::wstring wide(std::string_view text);
std::string narrow(std::wstring_view text);

// The system's words for an error code (FormatMessageW), without the line
// break Windows ends them with. `module` names a DLL whose own messages
// to look in too (WinHTTP keeps its own).
std::string error_words(DWORD code, const wchar_t* module = nullptr);

// std::system_error for GetLastError(), its message `what: <system words>`.
std::system_error last_error(const std::string& what);

// Owns one HANDLE; closes it when let go.
class Handle {
public:
    explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : handle_(other.release()) {}
    Handle& operator=(Handle&& other) noexcept {
        reset(other.release());
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE release() {
        HANDLE handle = handle_;
        handle_ = nullptr;
        return handle;
    }
    void reset(HANDLE handle = nullptr) {
        if (*this) ::CloseHandle(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_;
};

}  // namespace tessary::platform::win32
