#pragma once
// Threads that nobody joins, counted. Portable: background_tasks.cpp builds
// on every system.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace tessary::platform {

// Threads that run on their own and that nobody joins: download jobs, tool
// updates, dialogs, reaping ended children. The program does not join them
// when it ends (the downloader ends its tools and waits for its job threads
// with a bound); tests and benchmarks wait until idle so that nothing they
// started outlives them.
//
// Copies share one count. The count lives in state that every running task
// holds too, so a task may outlive the object that started it.
class BackgroundTasks {
public:
    BackgroundTasks();

    // Runs `task` on a new detached thread. An exception that leaves the task
    // ends that thread unreported: whoever could be told is gone. Throws
    // std::system_error when no thread can be started (nothing then runs).
    void start(std::function<void()> task);

    // How many tasks have started and not yet returned.
    std::size_t running() const;

    // Waits until no task runs. The timed form returns false when tasks still
    // run after `timeout`.
    void wait_until_idle() const;
    bool wait_until_idle(std::chrono::milliseconds timeout) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace tessary::platform
