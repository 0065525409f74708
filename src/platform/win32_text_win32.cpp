/*
 * Converts text between UTF-8 and UTF-16 and turns Windows error codes into readable messages.
 * error_words() fetches the system's text and passes it through narrow(); last_error() wraps the
 * calling thread's last error code in an exception whose category calls error_words() for its
 * message.
 */
#include "platform/win32_text.hpp"

namespace tessary::platform::win32 {

std::wstring wide(std::string_view text) {
    // The conversion call rejects a length of zero as an error, so empty text is answered here.
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    // The first call only counts the UTF-16 units needed, the second fills them in. With an
    // explicit length, no terminator is expected or counted.
    const int count = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(count), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), count);
    return out;
}

std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int count = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(count), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), count, nullptr, nullptr);
    return out;
}

std::string error_words(DWORD code, const wchar_t* module) {
    // IGNORE_INSERTS leaves placeholders such as %1 in the message as they are, since no arguments
    // are passed for them.
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    // Finds only a module already loaded in the process. If it is not, the lookup goes on with the
    // system's messages alone.
    HMODULE source = module ? ::GetModuleHandleW(module) : nullptr;
    if (source) flags |= FORMAT_MESSAGE_FROM_HMODULE;
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(flags, source, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string words;
    if (length > 0 && buffer) words = narrow(std::wstring_view(buffer, length));
    if (buffer) ::LocalFree(buffer);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ')) words.pop_back();
    if (words.empty()) words = "system error " + std::to_string(code);
    return words;
}

namespace {

// Windows error codes with FormatMessageW's words, whatever the C++ runtime's
// own system_category says for them.
class WindowsCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "windows"; }
    std::string message(int code) const override { return error_words(static_cast<DWORD>(code)); }
};

}  // namespace

std::system_error last_error(const std::string& what) {
    // Static because std::error_code keeps a pointer to its category, which must outlive the
    // exception.
    static const WindowsCategory category;
    return std::system_error(static_cast<int>(::GetLastError()), category, what);
}

}  // namespace tessary::platform::win32
