/*
 * Sets up the fake tool under two names in a scratch folder, writes the scripts it follows and
 * reads back the records found in bin. Each reader opens its file afresh, so a missing file gives
 * an empty list and a later call can return more.
 */
#include "fake_tools.hpp"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace tessary::test {

FakeToolFolder::FakeToolFolder() {
    std::filesystem::create_directories(bin());
    for (const char* tool : {"yt-dlp", "gallery-dl"}) install_test_tool("fake_tool", bin() / tool);
}

// The tool name is added to the file written but not to the path returned: name "a" with tool
// "yt-dlp" writes a.yt-dlp and returns the path of a.
std::string FakeToolFolder::script(const std::string& name, const std::string& lines, const std::string& tool) const {
    std::filesystem::path file = scratch_ / name;
    std::filesystem::path target = tool.empty() ? file : std::filesystem::path(file.string() + "." + tool);
    write_bytes(target, lines);
    return file.string();
}

std::vector<Json> FakeToolFolder::calls() const {
    std::vector<Json> calls;
    std::ifstream in(bin() / "calls.jsonl");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        // A line that is no JSON is what is left of a tool that was killed
        // while writing its record; it ran, but says nothing more.
        Json call = Json::parse(line, nullptr, false);
        if (!call.is_discarded()) calls.push_back(std::move(call));
    }
    return calls;
}

// Matches can be moved out because calls() builds a new vector each time.
std::vector<Json> FakeToolFolder::calls_of(const std::string& tool) const {
    std::vector<Json> matching;
    for (Json& call : calls())
        if (call["tool"] == tool) matching.push_back(std::move(call));
    return matching;
}

std::vector<long long> FakeToolFolder::grandchildren() const {
    std::vector<long long> pids;
    std::ifstream in(bin() / "grandchildren");
    long long pid;
    while (in >> pid) pids.push_back(pid);
    return pids;
}

}  // namespace tessary::test
