#include "media_server.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "fake_tools.hpp"
#include "platform/environment.hpp"

namespace tessary::test {

MediaServer::MediaServer(const std::filesystem::path& folder, int bytes_per_second) {
    platform::LaunchOptions launch;
    launch.argv = {"/usr/bin/python3", TESSARY_SOURCE_DIR "/tests/support/media_server.py", folder.string(),
                   std::to_string(bytes_per_second)};
    launch.environment = platform::current_environment();
    process_ = platform::Process::start(launch);
    // The first line is the port.
    std::string line;
    char byte;
    while (process_->read_output(&byte, 1) == 1 && byte != '\n') line.push_back(byte);
    try {
        port_ = std::stoi(line);
    } catch (const std::exception&) {
        process_->kill_tree();
        process_->wait();
        throw std::runtime_error("the media server did not start: " + line);
    }
}

MediaServer::~MediaServer() {
    process_->kill_tree();
    process_->close_output();
    process_->wait();
}

std::string MediaServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

void run_program(const std::vector<std::string>& argv) {
    platform::LaunchOptions launch;
    launch.argv = argv;
    launch.environment = platform::current_environment();
    auto process = platform::Process::start(launch);
    std::string output;
    char buffer[4096];
    while (std::size_t count = process->read_output(buffer, sizeof buffer)) output.append(buffer, count);
    if (int status = process->wait(); status != 0)
        throw std::runtime_error(argv.front() + " failed with status " + std::to_string(status) + ":\n" + output);
}

std::vector<long long> processes_in_group(long long group) {
    std::vector<long long> members;
    for (const auto& process : process_table())
        if (process.state != "Z" && process.group == group) members.push_back(process.pid);
    return members;
}

}  // namespace tessary::test
