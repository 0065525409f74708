#include "platform/background_tasks.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tessary::platform {

struct BackgroundTasks::State {
    std::mutex mutex;  // guards running
    std::condition_variable idle;
    std::size_t running = 0;

    void finished() {
        std::lock_guard lock(mutex);
        --running;
        idle.notify_all();
    }
};

BackgroundTasks::BackgroundTasks() : state_(std::make_shared<State>()) {}

void BackgroundTasks::start(std::function<void()> task) {
    std::shared_ptr<State> state = state_;
    {
        std::lock_guard lock(state->mutex);
        ++state->running;
    }
    auto run = [state, task = std::move(task)]() mutable {
        try {
            task();
        } catch (...) {
        }
        // Let go of what the task captured before counting it as ended, so a
        // waiter that sees idle also sees everything the task held released.
        task = nullptr;
        state->finished();
    };
    try {
        std::thread(std::move(run)).detach();
    } catch (...) {
        state->finished();
        throw;
    }
}

std::size_t BackgroundTasks::running() const {
    std::lock_guard lock(state_->mutex);
    return state_->running;
}

void BackgroundTasks::wait_until_idle() const {
    std::unique_lock lock(state_->mutex);
    state_->idle.wait(lock, [&] { return state_->running == 0; });
}

bool BackgroundTasks::wait_until_idle(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->idle.wait_for(lock, timeout, [&] { return state_->running == 0; });
}

}  // namespace tessary::platform
