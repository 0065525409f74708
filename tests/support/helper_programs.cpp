/*
 * Starts programs with this process's environment and reads their output through one shared
 * launcher. A server is read only up to its first line, which must give its port, and keeps
 * running until stop_helper_server. Other programs are read to the end of their output and then
 * waited for.
 */
#include "helper_programs.hpp"

#include <stdexcept>

#include "platform/environment.hpp"

namespace tessary::test {

namespace {

std::shared_ptr<platform::Process> start(const std::vector<std::string>& argv) {
    platform::LaunchOptions launch;
    launch.argv = argv;
    launch.environment = platform::current_environment();
    return platform::Process::start(launch);
}

// The first line the process writes, or everything it wrote before it ended.
std::string first_line_of(platform::Process& process) {
    std::string line;
    char c;
    while (process.read_output(&c, 1) == 1 && c != '\n') line += c;
    return line;
}

}  // namespace

HelperServer start_helper_server(const std::vector<std::string>& argv, const std::string& what) {
    HelperServer server{start(argv)};
    const std::string line = first_line_of(*server.process);
    try {
        server.port = std::stoi(line);
    } catch (const std::exception&) {
        // The caller gets no handle when this throws, so the process has to be stopped here. An
        // empty line, from a program that ended without printing, also lands here, since stoi
        // rejects it.
        stop_helper_server(*server.process);
        throw std::runtime_error(what + " did not start: " + line);
    }
    return server;
}

void stop_helper_server(platform::Process& server) {
    // The kill comes first because wait would otherwise last as long as the server runs.
    server.kill_tree();
    server.close_output();
    server.wait();
}

Finished run_to_end(const std::vector<std::string>& argv) {
    auto process = start(argv);
    // Output is drained before wait, since a program can block on a full pipe that nobody reads.
    std::string output;
    char buffer[4096];
    while (std::size_t count = process->read_output(buffer, sizeof buffer)) output.append(buffer, count);
    return {process->wait(), output};
}

void run_program(const std::vector<std::string>& argv) {
    Finished finished = run_to_end(argv);
    if (finished.status != 0)
        throw std::runtime_error(argv.front() + " failed with status " + std::to_string(finished.status) + ":\n" +
                                 finished.output);
}

}  // namespace tessary::test
