// Opening a file and showing it in Explorer: the shell's own calls, with COM
// set up on the calling thread as they require.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include "platform/desktop.hpp"
#include "platform/utf8_path.hpp"
#include "platform/win32_text.hpp"

namespace tessary::platform {

namespace {

// COM for the shell calls on this thread, for as long as it lives.
class ComForThisThread {
public:
    ComForThisThread()
        : initialised_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ~ComForThisThread() {
        if (initialised_) ::CoUninitialize();
    }
    ComForThisThread(const ComForThisThread&) = delete;
    ComForThisThread& operator=(const ComForThisThread&) = delete;

private:
    bool initialised_;
};

[[noreturn]] void fail(const std::filesystem::path& target, DWORD code) {
    throw DesktopError("The desktop could not open " + utf8_from_path(target) + " (" + win32::error_words(code) +
                       ").");
}

// ShellExecuteW's own failure values: most are system error codes, a few
// its own.
[[noreturn]] void fail_to_execute(const std::filesystem::path& target, INT_PTR result) {
    if (result == SE_ERR_NOASSOC || result == SE_ERR_ASSOCINCOMPLETE)
        throw DesktopError("The desktop could not open " + utf8_from_path(target) +
                           " (no program is set to open this kind of file).");
    if (result == SE_ERR_SHARE || (result >= SE_ERR_DDETIMEOUT && result <= SE_ERR_DDEBUSY) ||
        result == SE_ERR_DLLNOTFOUND)
        throw DesktopError("The desktop could not open " + utf8_from_path(target) + " (the shell's code " +
                           std::to_string(result) + ").");
    fail(target, result == 0 ? ERROR_NOT_ENOUGH_MEMORY : static_cast<DWORD>(result));
}

}  // namespace

void open_file(const std::filesystem::path& file) {
    ComForThisThread com;
    const std::wstring path = file.wstring();
    HINSTANCE result = ::ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecuteW reports success as a value above 32.
    if (reinterpret_cast<INT_PTR>(result) <= 32) fail_to_execute(file, reinterpret_cast<INT_PTR>(result));
}

void show_in_folder(const std::filesystem::path& file) {
    ComForThisThread com;
    const std::wstring path = std::filesystem::absolute(file).wstring();
    PIDLIST_ABSOLUTE item = ::ILCreateFromPathW(path.c_str());
    if (!item) fail(file, ::GetLastError());
    const HRESULT result = ::SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
    ::ILFree(item);
    if (FAILED(result)) fail(file, static_cast<DWORD>(result));
}

}  // namespace tessary::platform
