// The process queries of fake_tools.hpp that a Windows test needs.
#include <windows.h>

#include <chrono>
#include <thread>

#include "fake_tools.hpp"

namespace tessary::test {

void install_test_tool(const std::string& tool, const std::filesystem::path& as) {
    std::filesystem::path program = as;
    program += ".exe";
    std::filesystem::copy_file(std::filesystem::path(TESSARY_TEST_TOOLS_DIR) / (tool + ".exe"), program);
}

bool process_is_running(long long pid) {
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process) return false;
    const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
}

bool process_ends_within(long long pid, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (process_is_running(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace tessary::test
