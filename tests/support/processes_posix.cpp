// The process queries of fake_tools.hpp and helper_programs.hpp, from
// Linux's /proc.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "fake_tools.hpp"
#include "helper_programs.hpp"

namespace tessary::test {

std::filesystem::path this_program() { return std::filesystem::read_symlink("/proc/self/exe"); }

void install_test_tool(const std::string& tool, const std::filesystem::path& as) {
    std::filesystem::create_symlink(std::filesystem::path(TESSARY_TEST_TOOLS_DIR) / tool, as);
}

// The text of /proc/<pid>/stat, or "" once the process is gone. A process
// reaped between open and read makes read fail with ESRCH, which a stream
// would throw as an exception, so plain read(2) it is.
static std::string stat_text(const std::string& pid) {
    int file = ::open(("/proc/" + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return {};
    std::string text;
    char buffer[1024];
    ssize_t got;
    while ((got = ::read(file, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    ::close(file);
    return got < 0 ? std::string() : text;
}

char process_state(long long pid) {
    std::string text = stat_text(std::to_string(pid));
    auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

bool process_is_running(long long pid) {
    char state = process_state(pid);
    return state != 0 && state != 'Z';
}

bool process_ends_within(long long pid, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (process_is_running(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::size_t open_descriptor_count() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

std::vector<ProcessEntry> process_table() {
    std::vector<ProcessEntry> table;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string text = stat_text(name);
        // The command name in parentheses may hold spaces; the fields we
        // want follow its closing parenthesis.
        auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        ProcessEntry process{std::stoll(name), {}, 0, 0};
        std::istringstream rest(text.substr(close + 2));
        rest >> process.state >> process.parent >> process.group;
        table.push_back(process);
    }
    return table;
}

std::vector<long long> child_processes() {
    std::vector<long long> children;
    for (const auto& process : process_table())
        if (process.parent == ::getpid()) children.push_back(process.pid);
    return children;
}

}  // namespace tessary::test
