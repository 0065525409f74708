// The Windows desktop: the clipboard, and the shell's file dialogs, each on a
// thread of its own with COM set up for it, above a hidden top-most owner
// window so that the dialog comes up in front of the browser window.
#include "platform/desktop.hpp"

#include <shobjidl.h>

#include <cwchar>
#include <exception>
#include <thread>

#include "platform/win32_text.hpp"

namespace tessary::platform {

namespace {

using win32::narrow;
using win32::wide;

// Releases a COM interface when let go.
template <typename Interface>
class ComPointer {
public:
    ComPointer() = default;
    ~ComPointer() {
        if (pointer_) pointer_->Release();
    }
    ComPointer(const ComPointer&) = delete;
    ComPointer& operator=(const ComPointer&) = delete;
    Interface** out() { return &pointer_; }
    Interface* operator->() const { return pointer_; }
    Interface* get() const { return pointer_; }

private:
    Interface* pointer_ = nullptr;
};

[[noreturn]] void throw_dialog_failure(HRESULT result) {
    throw DesktopError("Cannot show the dialog: " + win32::error_words(static_cast<DWORD>(result)));
}

void check(HRESULT result) {
    if (FAILED(result)) throw_dialog_failure(result);
}

// A window that is never shown, on top of all others, that owns the dialog.
class OwnerWindow {
public:
    OwnerWindow()
        : window_(::CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"STATIC", L"Tessary Downloader", WS_POPUP, 0,
                                    0, 0, 0, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr)) {
        if (!window_) throw DesktopError("Cannot show the dialog: " + win32::error_words(::GetLastError()));
    }
    ~OwnerWindow() { ::DestroyWindow(window_); }
    OwnerWindow(const OwnerWindow&) = delete;
    OwnerWindow& operator=(const OwnerWindow&) = delete;
    HWND get() const { return window_; }

private:
    HWND window_;
};

// Opens the dialog at `folder`; a folder the shell cannot reach is left to
// the dialog's own choice.
void open_at(IFileOpenDialog& dialog, const std::string& folder) {
    if (folder.empty()) return;
    ComPointer<IShellItem> item;
    if (SUCCEEDED(::SHCreateItemFromParsingName(wide(folder).c_str(), nullptr, IID_IShellItem,
                                                reinterpret_cast<void**>(item.out())))) {
        dialog.SetFolder(item.get());
    }
}

std::string run_dialog(const std::string& title, bool pick_folder, const std::vector<FileFilter>& filters,
                       const std::string& start_folder) {
    ComPointer<IFileOpenDialog> dialog;
    check(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                             reinterpret_cast<void**>(dialog.out())));
    const std::wstring wide_title = wide(title);
    check(dialog->SetTitle(wide_title.c_str()));
    FILEOPENDIALOGOPTIONS options = 0;
    check(dialog->GetOptions(&options));
    options |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST;
    options |= pick_folder ? FOS_PICKFOLDERS : FOS_FILEMUSTEXIST;
    check(dialog->SetOptions(options));
    if (!filters.empty()) {
        std::vector<std::wstring> texts;
        for (const auto& filter : filters) {
            texts.push_back(wide(filter.name));
            texts.push_back(wide(filter.pattern));
        }
        std::vector<COMDLG_FILTERSPEC> specs;
        for (std::size_t i = 0; i < texts.size(); i += 2) specs.push_back({texts[i].c_str(), texts[i + 1].c_str()});
        check(dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data()));
        check(dialog->SetFileTypeIndex(1));
    }
    open_at(*dialog.get(), start_folder);
    OwnerWindow owner;
    const HRESULT shown = dialog->Show(owner.get());
    if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return "";
    check(shown);
    ComPointer<IShellItem> item;
    check(dialog->GetResult(item.out()));
    wchar_t* path = nullptr;
    check(item->GetDisplayName(SIGDN_FILESYSPATH, &path));
    std::string chosen = narrow(path);
    ::CoTaskMemFree(path);
    return chosen;
}

// Runs the dialog on a thread of its own, whose COM apartment the dialog
// needs, and waits for it there.
std::string show_dialog(const std::string& title, bool pick_folder, const std::vector<FileFilter>& filters,
                        const std::string& start_folder) {
    std::string chosen;
    std::exception_ptr failure;
    std::thread([&] {
        const HRESULT initialised = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        try {
            if (FAILED(initialised)) throw_dialog_failure(initialised);
            chosen = run_dialog(title, pick_folder, filters, start_folder);
        } catch (...) {
            failure = std::current_exception();
        }
        if (SUCCEEDED(initialised)) ::CoUninitialize();
    }).join();
    if (failure) std::rethrow_exception(failure);
    return chosen;
}

// Another program may hold the clipboard for a moment.
bool open_clipboard() {
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (::OpenClipboard(nullptr)) return true;
        ::Sleep(20);
    }
    return false;
}

}  // namespace

std::string clipboard_text() {
    if (!open_clipboard()) return "";
    std::string text;
    if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* content = static_cast<const wchar_t*>(::GlobalLock(data))) {
            // The block may be larger than its text: stop at the first null.
            const std::size_t limit = ::GlobalSize(data) / sizeof(wchar_t);
            text = narrow(std::wstring_view(content, wcsnlen(content, limit)));
            ::GlobalUnlock(data);
        }
    }
    ::CloseClipboard();
    return text;
}

std::string choose_folder(const std::string& title, const std::string& start_folder) {
    return show_dialog(title, true, {}, start_folder);
}

std::string choose_file_to_open(const std::string& title, const std::vector<FileFilter>& filters,
                                const std::string& start_folder) {
    return show_dialog(title, false, filters, start_folder);
}

void show_message_box(const std::string& text) {
    ::MessageBoxW(nullptr, wide(text).c_str(), L"Tessary Downloader", MB_OK | MB_ICONINFORMATION | MB_TOPMOST);
}

}  // namespace tessary::platform
