// The hand-over over a named pipe, the user's tessary: handler in the
// registry and the window brought forward, under the real Windows calls
// (Wine).
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/program_instance.hpp"
#include "platform/link_scheme.hpp"
#include "platform/local_channel.hpp"
#include "platform/notifications.hpp"
#include "scratch_folder.hpp"

namespace fs = std::filesystem;
using namespace tessary;
using namespace std::chrono_literals;

namespace {

TEST(HandOverWin32, ALaterStartHandsItsLinkToTheFirstOverThePipe) {
    test::ScratchFolder scratch;
    std::mutex mutex;
    std::vector<std::string> arrivals;
    app::ProgramInstance first(scratch.path());
    ASSERT_TRUE(first.is_first());
    first.listen([&](std::optional<std::string> argument) {
        std::lock_guard lock(mutex);
        arrivals.push_back(argument.value_or("(none)"));
    });
    app::ProgramInstance later(scratch.path());
    ASSERT_FALSE(later.is_first());
    EXPECT_EQ(later.hand_over("https://v.example/1", 10s).outcome, app::HandOver::Outcome::taken);
    EXPECT_EQ(later.hand_over(std::nullopt, 10s).outcome, app::HandOver::Outcome::taken);
    const fs::path channel = scratch / "hand-over" / "channel";
    EXPECT_EQ(platform::send_to_local_channel(channel, app::hand_over_message(std::string(32, '0'), "x"), 10s), "");
    std::lock_guard lock(mutex);
    EXPECT_EQ(arrivals, (std::vector<std::string>{"https://v.example/1", "(none)"}));
}

TEST(HandOverWin32, AGoneProgramsPipeIsNobodys) {
    test::ScratchFolder scratch;
    const fs::path channel = scratch / "hand-over" / "channel";
    {
        app::ProgramInstance gone(scratch.path());
        gone.listen([](std::optional<std::string>) {});
    }
    EXPECT_EQ(platform::send_to_local_channel(channel, "anyone?", 2s), std::nullopt);
    app::ProgramInstance next(scratch.path());
    ASSERT_TRUE(next.is_first());
    next.listen([](std::optional<std::string>) {});
    app::ProgramInstance later(scratch.path());
    EXPECT_EQ(later.hand_over("https://v.example/", 10s).outcome, app::HandOver::Outcome::taken);
}

std::wstring registry_text(const wchar_t* key, const wchar_t* name) {
    wchar_t value[2048];
    DWORD size = sizeof(value);
    if (::RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) return L"";
    return value;
}

TEST(LinkSchemeWin32, RegisteredUnderTheUsersClassesAndTakenBack) {
    // A scheme of the test's own, so that the program's real one is untouched.
    const std::string scheme = "tessary-test";
    const fs::path program = L"C:\\Programs\\Tessary Downloader\\TessaryDownloader.exe";
    platform::register_link_scheme(scheme, program);
    EXPECT_EQ(registry_text(L"Software\\Classes\\tessary-test\\shell\\open\\command", nullptr),
              L"\"C:\\Programs\\Tessary Downloader\\TessaryDownloader.exe\" \"%1\"");
    EXPECT_EQ(registry_text(L"Software\\Classes\\tessary-test", L"URL Protocol"), L"");
    EXPECT_EQ(registry_text(L"Software\\Classes\\tessary-test", nullptr), L"URL:Tessary Downloader link");
    // Another program's registration is left alone; our own is removed.
    platform::unregister_link_scheme(scheme, L"C:\\Other\\Other.exe");
    EXPECT_NE(registry_text(L"Software\\Classes\\tessary-test\\shell\\open\\command", nullptr), L"");
    platform::unregister_link_scheme(scheme, program);
    HKEY key = nullptr;
    EXPECT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\tessary-test", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
}

// A plain top-level window of the test's own, destroyed with the object.
class TestWindow {
public:
    explicit TestWindow(const wchar_t* title) {
        static const ATOM window_class = [] {
            WNDCLASSW description{};
            description.lpfnWndProc = ::DefWindowProcW;
            description.hInstance = ::GetModuleHandleW(nullptr);
            description.lpszClassName = L"TessaryHandOverTestWindow";
            return ::RegisterClassW(&description);
        }();
        handle_ = ::CreateWindowExW(0, MAKEINTATOM(window_class), title, WS_OVERLAPPEDWINDOW, 0, 0, 320, 240,
                                    nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
        ::ShowWindow(handle_, SW_SHOWNORMAL);
    }
    ~TestWindow() { ::DestroyWindow(handle_); }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;
    HWND get() const { return handle_; }

private:
    HWND handle_ = nullptr;
};

// Whether `holds` comes true within 10 s; the thread's messages are handled
// meanwhile, as Wine's display driver answers through them.
bool comes_true(const std::function<bool()>& holds) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
        ::Sleep(20);
    }
    return true;
}

// The window whose title begins with the program's comes forward, restored
// when it was minimised, over another window that had the foreground.
TEST(WindowForwardWin32, TheWindowOfThatTitleIsRestoredAndBroughtForward) {
    TestWindow ours(L"Tessary Downloader (1 download is running)");
    // Wine makes windows only on a display; ctest's windows_window_forward_test
    // gives it one.
    if (!ours.get()) GTEST_SKIP() << "no desktop to make a window on";
    ::ShowWindow(ours.get(), SW_MINIMIZE);
    TestWindow other(L"Another program");
    ::SetForegroundWindow(other.get());
    ASSERT_TRUE(comes_true([&] { return ::GetForegroundWindow() == other.get(); }));
    platform::bring_window_forward("Tessary Downloader");
    EXPECT_TRUE(comes_true([&] { return ::GetForegroundWindow() == ours.get() && !::IsIconic(ours.get()); }))
        << "the foreground window is " << ::GetForegroundWindow() << ", ours " << ours.get();
}

}  // namespace
