#include "bridge/outbox.hpp"

namespace tessary::bridge {

Outbox::Outbox(std::size_t limit, std::function<void()> wake) : limit_(limit), wake_(std::move(wake)) {}

bool Outbox::push(std::string message, const std::string& state) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        if (!state.empty()) {
            _drop_older_of_state_locked(state);
            newest_of_state_[state] = front_number_ + messages_.size();
        }
        bytes_ += message.size();
        messages_.push_back({std::move(message), state});
        if (_full_locked() && !full_since_) full_since_ = Clock::now();
        if (!wake_pending_ && wake_) wake = wake_pending_ = true;
    }
    if (wake) wake_();
    return true;
}

void Outbox::_drop_older_of_state_locked(const std::string& state) {
    auto newest = newest_of_state_.find(state);
    if (newest == newest_of_state_.end()) return;
    Waiting& older = messages_.at(newest->second - front_number_);
    bytes_ -= older.text.size();
    older.text = std::string();
    older.dropped = true;
}

void Outbox::_pop_front_locked() {
    Waiting& front = messages_.front();
    if (!front.state.empty()) {
        auto newest = newest_of_state_.find(front.state);
        if (newest != newest_of_state_.end() && newest->second == front_number_) newest_of_state_.erase(newest);
    }
    messages_.pop_front();
    ++front_number_;
}

bool Outbox::wait_while_full() {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return closed_ || !_full_locked(); });
    return !closed_;
}

std::vector<std::string> Outbox::take(std::size_t max_bytes) {
    std::vector<std::string> taken;
    {
        std::lock_guard lock(mutex_);
        std::size_t taken_bytes = 0;
        while (!messages_.empty()) {
            Waiting& front = messages_.front();
            if (!front.dropped) {
                if (!taken.empty() && taken_bytes + front.text.size() > max_bytes) break;
                taken_bytes += front.text.size();
                taken.push_back(std::move(front.text));
            }
            _pop_front_locked();
        }
        bytes_ -= taken_bytes;
        if (messages_.empty()) wake_pending_ = false;
        // Taking is the page making progress: a full outbox starts its
        // count afresh.
        if (!_full_locked()) {
            full_since_.reset();
        } else if (!taken.empty()) {
            full_since_ = Clock::now();
        }
    }
    if (!taken.empty()) room_.notify_all();
    return taken;
}

std::deque<std::string> Outbox::take_all() {
    std::deque<std::string> taken;
    {
        std::lock_guard lock(mutex_);
        for (Waiting& waiting : messages_)
            if (!waiting.dropped) taken.push_back(std::move(waiting.text));
        front_number_ += messages_.size();
        messages_.clear();
        newest_of_state_.clear();
        bytes_ = 0;
        wake_pending_ = false;
        full_since_.reset();
    }
    room_.notify_all();
    return taken;
}

bool Outbox::full() const {
    std::lock_guard lock(mutex_);
    return _full_locked();
}

Outbox::Clock::duration Outbox::full_for() const {
    std::lock_guard lock(mutex_);
    if (!full_since_) return Clock::duration::zero();
    return Clock::now() - *full_since_;
}

std::size_t Outbox::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

void Outbox::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        front_number_ += messages_.size();
        messages_.clear();
        messages_.shrink_to_fit();
        newest_of_state_.clear();
        bytes_ = 0;
        full_since_.reset();
    }
    room_.notify_all();
}

}  // namespace tessary::bridge
