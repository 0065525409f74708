// The process queries of fake_tools.hpp and helper_programs.hpp that a
// Windows test needs.
#include <windows.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "fake_tools.hpp"
#include "helper_programs.hpp"

namespace tessary::test {

std::filesystem::path this_program() {
    // Starts at MAX_PATH (260) characters and doubles to 520, 1040 and so on until the returned
    // length is below the buffer's size.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) throw std::runtime_error("cannot find this test program's file");
        // A full buffer means the name may have been cut: try a larger one.
        if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length));
        buffer.resize(buffer.size() * 2);
    }
}

void install_test_tool(const std::string& tool, const std::filesystem::path& as) {
    std::filesystem::path program = as;
    // Appends to the name as it stands, so "ffmpeg" becomes "ffmpeg.exe". The copy below throws if
    // that file already exists.
    program += ".exe";
    std::filesystem::copy_file(std::filesystem::path(TESSARY_TEST_TOOLS_DIR) / (tool + ".exe"), program);
}

bool process_is_running(long long pid) {
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process) return false;
    // An ended process can still be opened while a handle to it remains, so opening it proves
    // nothing. Its handle is signalled on exit, and a wait of 0 ms only asks: WAIT_TIMEOUT means
    // still running.
    const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
}

bool process_ends_within(long long pid, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The process is checked before the deadline, so even a zero limit gets one look.
    while (process_is_running(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace tessary::test
