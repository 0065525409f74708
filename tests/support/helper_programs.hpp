#pragma once
// Other programs that tests run: helper servers that print the port they
// listen on as their first line, and programs run to their end.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace tessary::test {

struct HelperServer {
    std::shared_ptr<platform::Process> process;
    int port = 0;
};

// Starts `argv` with this program's environment and waits for its port.
// Throws std::runtime_error naming `what`, with what the program printed
// instead, when it ends or prints something else first; it is then stopped.
HelperServer start_helper_server(const std::vector<std::string>& argv, const std::string& what);

// Kills the server and waits for it.
void stop_helper_server(platform::Process& server);

struct Finished {
    int status;
    std::string output;  // standard output and error
};

// The running test program's own file, for a test that starts it again in
// another part (processes_posix.cpp and processes_win32.cpp).
std::filesystem::path this_program();

// Runs a program to its end with this program's environment.
Finished run_to_end(const std::vector<std::string>& argv);

// The same, throwing std::runtime_error with its output when it fails.
void run_program(const std::vector<std::string>& argv);

}  // namespace tessary::test
