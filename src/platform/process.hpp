#pragma once
// Starting a tool, reading its output, waiting for it and killing it with
// everything it started. One portable interface; process_posix.cpp
// implements it, and the Windows implementation is process_win32.cpp.
#include <cstddef>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::platform {

// A failure to start, read, wait for or kill a process, in the system's words.
class ProcessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Environment variables by name.
using Environment = std::map<std::string, std::string>;

struct LaunchOptions {
    // The program's path first, then its arguments, each passed as exactly one
    // argument: no shell takes part. On Windows they are joined into one
    // command line by the standard quoting rules (command_line.hpp).
    std::vector<std::string> argv;

    // The child's complete environment.
    Environment environment;

    // Windows: start without a console window (CREATE_NO_WINDOW). POSIX has
    // no console windows, so it ignores this.
    bool hide_console_window = false;

    // false: the child writes to this program's own standard output and
    // error, and read_output() reports the end at once (for the browser
    // window, whose output nobody reads).
    bool capture_output = true;

    // Chromium's --remote-debugging-pipe: the child reads DevTools commands
    // from its descriptor 3 and writes answers to its descriptor 4 (on
    // Windows, the C runtime's inherited descriptors 3 and 4). When true,
    // Process::devtools_pipe() gives this program's ends; no other child
    // ever inherits them.
    bool devtools_pipe = false;
};

// This program's ends of a child's DevTools pipe pair. One thread may write
// while another reads.
class DevToolsPipe {
public:
    struct Impl;  // each system's own descriptors or handles
    explicit DevToolsPipe(std::unique_ptr<Impl> impl);
    ~DevToolsPipe();
    DevToolsPipe(const DevToolsPipe&) = delete;
    DevToolsPipe& operator=(const DevToolsPipe&) = delete;

    // Writes all of `bytes` to the child's command end. Throws ProcessError,
    // also when the child has closed it (it has ended).
    void write(std::string_view bytes);

    // Blocks until the child writes; returns how many bytes were stored, 0
    // once the child has closed its end (it has ended). Only one thread may
    // read. Throws ProcessError.
    std::size_t read(char* buffer, std::size_t size);

private:
    std::unique_ptr<Impl> impl_;
};

// A running (or ended) child process. Standard output and standard error
// arrive on one pipe; standard input is inherited. The child runs in a group
// of its own (POSIX: a process group; Windows: a job object) so that
// kill_tree() reaches everything it started.
//
// Holders share a Process through std::shared_ptr. The system's record of the
// child (POSIX: the zombie; Windows: the handle) is released only when the
// last holder lets go, so the id that kill_tree() signals can never belong to
// another process while anyone still holds this one.
class Process {
public:
    // Throws ProcessError when the program cannot be started.
    static std::shared_ptr<Process> start(const LaunchOptions& options);

    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Blocks until output arrives; returns how many bytes were stored, 0 once
    // the output has ended. Only one thread may read. Throws ProcessError.
    std::size_t read_output(char* buffer, std::size_t size);

    // Closes our end of the output pipe. read_output() must not be called after.
    void close_output();

    // Blocks until the child has ended and returns its exit status: the exit
    // code, or -N when signal N ended it. May be called again, from any thread.
    int wait();

    // Our ends of the DevTools pipe pair when LaunchOptions::devtools_pipe
    // asked for one; nullptr otherwise.
    std::shared_ptr<DevToolsPipe> devtools_pipe() const;

    // The process id, for messages and for the kill.
    long long id() const;

    // Kills the child and everything it started (POSIX: SIGKILL to its
    // process group; Windows: taskkill /F /T plus the job object). A group
    // that has already ended is not an error. Throws ProcessError only when
    // the kill could not be attempted at all.
    void kill_tree();

private:
    struct Impl;  // each system's own state of the child
    explicit Process(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tessary::platform
