#pragma once
// A tool folder for tests whose yt-dlp and gallery-dl are the fake tool
// (tests/tools/fake_tool.cpp), with scripts that tell it what to do and the
// record of what it was called with.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "scratch_folder.hpp"

namespace tessary::test {

class FakeToolFolder {
public:
    // <scratch>/bin holds yt-dlp and gallery-dl, both links to the fake tool.
    FakeToolFolder();

    std::filesystem::path bin() const { return scratch_ / "bin"; }
    const std::filesystem::path& root() const { return scratch_.path(); }

    // Writes a script and returns its path, to be passed as the URL. With a
    // tool name, only that tool follows it (both tools get the same URL in a
    // profile scrape); without, every tool does.
    std::string script(const std::string& name, const std::string& lines, const std::string& tool = "") const;

    // Every call recorded so far: {"tool", "args", "path", "pid"}, in order.
    std::vector<Json> calls() const;
    std::vector<Json> calls_of(const std::string& tool) const;

    // Process ids of the grandchildren the fake tools started.
    std::vector<long long> grandchildren() const;

private:
    ScratchFolder scratch_;
};

// Puts the test tool `tool` (a program of tests/tools/) in place as `as`:
// a link on POSIX, a copy named `as` + ".exe" on Windows, where a program
// finds its own name and folder through the path it was started by.
void install_test_tool(const std::string& tool, const std::filesystem::path& as);

// True while the process exists and is not a zombie.
bool process_is_running(long long pid);

// Waits up to `limit` for the process to stop running.
bool process_ends_within(long long pid, std::chrono::milliseconds limit);

// POSIX only from here. A process's state letter from /proc ('Z' for a
// zombie), or 0 when it is gone.
char process_state(long long pid);

// One row of the system's process table.
struct ProcessEntry {
    long long pid;
    std::string state;  // "Z" for a zombie
    long long parent;
    long long group;
};
std::vector<ProcessEntry> process_table();

// Descriptors open in this process, and processes whose parent is this one
// (zombies included).
std::size_t open_descriptor_count();
std::vector<long long> child_processes();

}  // namespace tessary::test
