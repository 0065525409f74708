// Running a tool with limits, written once for every system on top of
// Process.
//
// A kill has to wake a reader blocked in read_output(): killing the tree
// closes the pipe's far end, so the read returns the end. A cancel kills from
// the cancelling thread itself. Time limits share one timer thread for all
// runs, which exists only while some run has a limit: neither POSIX pipes
// read through Process nor Windows' anonymous pipes (no overlapped reads)
// give the reader a portable read with a time-out, and one thread per run
// would be one more thread to start, stop and join for every probe.
#include "platform/run_tool.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "base/line_splitter.hpp"
#include "platform/background_tasks.hpp"

namespace tessary::platform {

namespace {

using Clock = std::chrono::steady_clock;

void kill_quietly(Process& process) {
    try {
        process.kill_tree();
    } catch (const ProcessError&) {
        // Nothing more can be done; the reader still waits for the end.
    }
}

// Kills tools whose time is up. One thread serves every run with a limit; it
// ends when no run is watched and starts again with the next one.
class Deadlines {
public:
    // Never destroyed: a run may end while the program exits.
    static Deadlines& shared() {
        static Deadlines& deadlines = *new Deadlines;
        return deadlines;
    }

    // Watches `process` until forget(). Throws std::system_error when the
    // timer thread cannot start.
    std::uint64_t watch(std::shared_ptr<Process> process, Clock::time_point deadline) {
        std::lock_guard lock(mutex_);
        if (!timer_running_) {
            timer_.start([this] { _run_timer(); });
            timer_running_ = true;
        }
        const std::uint64_t id = next_id_++;
        watched_.emplace(id, Watched{std::move(process), deadline, false});
        changed_.notify_all();
        return id;
    }

    // Stops watching; true when the time had run out and the tool was killed.
    bool forget(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        auto found = watched_.find(id);
        const bool fired = found->second.fired;
        watched_.erase(found);
        changed_.notify_all();
        return fired;
    }

private:
    struct Watched {
        std::shared_ptr<Process> process;  // held so that the id killed is still its own
        Clock::time_point deadline;
        bool fired;
    };

    Deadlines() = default;

    void _run_timer() {
        std::unique_lock lock(mutex_);
        for (;;) {
            std::vector<std::shared_ptr<Process>> due;
            std::optional<Clock::time_point> next;
            const Clock::time_point now = Clock::now();
            for (auto& [id, watched] : watched_) {
                if (watched.fired) continue;
                if (watched.deadline <= now) {
                    watched.fired = true;
                    due.push_back(watched.process);
                } else {
                    next = next ? std::min(*next, watched.deadline) : watched.deadline;
                }
            }
            if (!due.empty()) {
                lock.unlock();
                for (const auto& process : due) kill_quietly(*process);
                lock.lock();
                continue;
            }
            if (watched_.empty()) {
                timer_running_ = false;
                return;
            }
            if (next)
                changed_.wait_until(lock, *next);
            else
                changed_.wait(lock);
        }
    }

    std::mutex mutex_;  // guards watched_, next_id_ and timer_running_
    std::condition_variable changed_;
    std::map<std::uint64_t, Watched> watched_;
    std::uint64_t next_id_ = 1;
    bool timer_running_ = false;
    BackgroundTasks timer_;
};

// The time limit of one run, from its start to its end.
class TimeLimit {
public:
    TimeLimit(const std::shared_ptr<Process>& process, std::optional<std::chrono::milliseconds> timeout) {
        if (!timeout) return;
        try {
            id_ = Deadlines::shared().watch(process, Clock::now() + *timeout);
        } catch (const std::system_error&) {
            // Without the timer nothing would end a tool that hangs.
            kill_quietly(*process);
            fired_without_timer_ = true;
        }
    }
    ~TimeLimit() { passed(); }
    TimeLimit(const TimeLimit&) = delete;
    TimeLimit& operator=(const TimeLimit&) = delete;

    // Ends the watch; true when the time ran out.
    bool passed() {
        if (id_ != not_watched) fired_ = Deadlines::shared().forget(std::exchange(id_, not_watched));
        return fired_ || fired_without_timer_;
    }

private:
    // Watch ids start at 1. (A plain id rather than an optional one: GCC 12
    // at -O2 takes an engaged optional for an uninitialised one here.)
    static constexpr std::uint64_t not_watched = 0;
    std::uint64_t id_ = not_watched;
    bool fired_ = false;
    bool fired_without_timer_ = false;
};

// Reads the output to its end: lines to the handler, the bytes kept up to
// the cap. Returns false when the cap was passed (the tool is then killed).
bool read_output(Process& process, const RunOptions& options, std::string& kept) {
    LineSplitter lines(
        [&options](const std::string& line) {
            if (options.on_line) options.on_line(line);
        },
        options.max_line_bytes);
    bool within_cap = true;
    char buffer[64 * 1024];
    while (std::size_t count = process.read_output(buffer, sizeof buffer)) {
        if (options.on_line) lines.feed({buffer, count});
        if (options.after_read) options.after_read();
        if (!options.max_output || !within_cap) continue;
        if (kept.size() + count > *options.max_output) {
            within_cap = false;
            kept.clear();
            kill_quietly(process);
            continue;
        }
        kept.append(buffer, count);
    }
    if (options.on_line) lines.finish();
    return within_cap;
}

}  // namespace

void RunCancel::cancel() {
    std::shared_ptr<Process> process;
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        process = process_;
    }
    if (process) process->kill_tree();
}

bool RunCancel::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

std::shared_ptr<Process> RunCancel::_start(const LaunchOptions& launch, const std::function<bool()>& may_start) {
    std::lock_guard lock(mutex_);
    if (cancelled_ || (may_start && !may_start())) return nullptr;
    process_ = Process::start(launch);
    return process_;
}

void RunCancel::_finished() {
    std::lock_guard lock(mutex_);
    process_.reset();
}

RunResult run_tool(const LaunchOptions& launch, const RunOptions& options) {
    RunResult result;
    std::shared_ptr<Process> process;
    try {
        process = options.cancel ? options.cancel->_start(launch, options.may_start) : Process::start(launch);
    } catch (const ProcessError& e) {
        result.start = RunStart::failed;
        result.start_error = e.what();
        return result;
    }
    if (!process) {
        result.start = RunStart::cancelled;
        result.cancelled = true;
        return result;
    }
    // The cancel lets go of the process only once it has been waited for, so
    // a late cancel still kills our own tree and nobody else's.
    struct Finish {
        RunCancel* cancel;
        ~Finish() {
            if (cancel) cancel->_finished();
        }
    } finish{options.cancel};

    TimeLimit time_limit(process, options.timeout);
    bool within_cap = true;
    try {
        if (options.on_started) options.on_started();
        within_cap = read_output(*process, options, result.output);
    } catch (...) {
        kill_quietly(*process);
        process->close_output();
        process->wait();
        throw;
    }
    process->close_output();
    result.exit_status = process->wait();
    result.timed_out = time_limit.passed();
    result.cancelled = options.cancel && options.cancel->cancelled();
    result.output_cut = !within_cap;
    return result;
}

}  // namespace tessary::platform
