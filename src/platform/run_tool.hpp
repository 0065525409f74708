#pragma once
// Running a tool to its end with limits: its output read as lines and kept
// up to a cap, a time limit, and a cancel from another thread, each of which
// kills the tool with everything it started. Portable: run_tool.cpp uses
// only Process's interface and builds on every system.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/process.hpp"

namespace tessary::platform {

struct RunOptions;
struct RunResult;
class RunCancel;

// Starts the program, reads its output until it ends, and waits for it. A
// program that cannot be started is a result (RunStart::failed). Throws
// ProcessError when the output cannot be read, and passes on whatever a
// handler throws; either way the tool is killed and waited for first.
RunResult run_tool(const LaunchOptions& launch, const RunOptions& options);

// Ends a run from another thread. One RunCancel may serve several runs one
// after the other: once cancelled, none of them starts any more.
class RunCancel {
public:
    RunCancel() = default;
    RunCancel(const RunCancel&) = delete;
    RunCancel& operator=(const RunCancel&) = delete;

    // Marks the runs cancelled and kills the running tool's tree at once,
    // without waiting for its next line; a tool not started yet never
    // starts. Throws ProcessError when the kill could not be attempted.
    void cancel();
    bool cancelled() const;

private:
    friend RunResult run_tool(const LaunchOptions& launch, const RunOptions& options);
    // The start, under the lock, so that a cancel either comes first (and
    // nothing starts) or finds the process. nullptr when cancelled or when
    // `may_start` says no.
    std::shared_ptr<Process> _start(const LaunchOptions& launch, const std::function<bool()>& may_start);
    void _finished();

    mutable std::mutex mutex_;  // guards cancelled_ and process_
    bool cancelled_ = false;
    std::shared_ptr<Process> process_;  // the running tool, held so its id stays ours
};

struct RunOptions {
    // The tool still running after this long is killed. None: no limit.
    std::optional<std::chrono::milliseconds> timeout;
    // Output kept in the result, in bytes. More than this kills the tool (a
    // tool that prints without end gives no answer) and keeps nothing.
    // None: nothing is kept and the output is not limited, for callers that
    // only want the lines.
    std::optional<std::size_t> max_output;
    // Each line is cut to this many bytes before `on_line` sees it.
    std::size_t max_line_bytes = 64 * 1024;
    // Ends the run from another thread; may be null. Must outlive the run.
    RunCancel* cancel = nullptr;
    // Asked just before the start, under the cancel's lock (so only with a
    // cancel): false leaves the tool unstarted, as a cancel would.
    std::function<bool()> may_start;
    // Called once the tool has started, before its first line.
    std::function<void()> on_started;
    // Each line of output in order, ending in "\n" (the last one may have no
    // end), as LineSplitter cuts it.
    std::function<void(const std::string& line)> on_line;
    // Called after the lines of each read of the output have gone to
    // `on_line`: where a caller that holds the lines' effects hands them on.
    std::function<void()> after_read;
};

// How a run started.
enum class RunStart {
    started,
    cancelled,  // cancelled (or refused by may_start) before it could start
    failed,     // the program could not be started: `start_error` says why
};

struct RunResult {
    RunStart start = RunStart::started;
    std::string start_error;  // the system's words when start is failed
    int exit_status = -1;     // when started: the exit code, or -N for signal N
    bool timed_out = false;   // killed at the time limit
    bool cancelled = false;   // cancelled before or during the run
    bool output_cut = false;  // killed for printing more than max_output
    std::string output;       // the output kept, when max_output is set and not passed
};

}  // namespace tessary::platform
