/*
 * A byte-counted queue between the threads that push messages and the sender that takes them.
 * Messages carry running numbers, so waiting_of_state_ can point at one in the queue and still be
 * right after others have left the front. wake_pending_ limits wake-ups to one until the queue has
 * been emptied, and room_ holds callers back while the limit is reached.
 */
#include "bridge/outbox.hpp"

namespace tessary::bridge {

Outbox::Outbox(std::size_t limit, std::function<void()> wake) : limit_(limit), wake_(std::move(wake)) {}

bool Outbox::push(std::string message, const std::string& state, StatePart part) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        std::string replaceable_for;
        if (!state.empty() && part == StatePart::current) {
            // No wake is needed on this path: the older message is still waiting, so the sender
            // has its wake-up already.
            if (_replace_waiting_locked(state, message)) return true;
            // The number the message gets when pushed below: with front number 5 and three waiting
            // (5, 6, 7), it is 8.
            waiting_of_state_[state] = front_number_ + messages_.size();
            replaceable_for = state;
        } else if (!state.empty()) {
            // The record already waiting stays and goes out first. Without its entry, a later
            // record cannot overwrite it and so overtake this one.
            waiting_of_state_.erase(state);
        }
        bytes_ += message.size();
        messages_.push_back({std::move(message), std::move(replaceable_for)});
        if (_full_locked() && !full_since_) full_since_ = Clock::now();
        if (!wake_pending_ && wake_) wake = wake_pending_ = true;
    }
    // Called after the lock is released, since a wake_ that came back into the outbox would
    // deadlock on mutex_.
    if (wake) wake_();
    return true;
}

// The newer message takes the older one's place in the queue, so that it
// leaves with the frame the older one would have: a record moved to the end
// each time would wait behind a flood of lines to its very end.
bool Outbox::_replace_waiting_locked(const std::string& state, std::string& message) {
    auto waiting = waiting_of_state_.find(state);
    if (waiting == waiting_of_state_.end()) return false;
    // Number 8 with front number 5 is index 3.
    Waiting& older = messages_.at(waiting->second - front_number_);
    bytes_ = bytes_ - older.text.size() + message.size();
    older.text = std::move(message);
    if (_full_locked() && !full_since_) full_since_ = Clock::now();
    return true;
}

// Leaves bytes_ to the caller, which holds the lock.
void Outbox::_pop_front_locked() {
    Waiting& front = messages_.front();
    if (!front.state.empty()) {
        auto waiting = waiting_of_state_.find(front.state);
        // The entry may belong to a newer message of the same state: with a record at 5, its end
        // at 6 and a new record at 7, popping 5 must leave the entry for 7.
        if (waiting != waiting_of_state_.end() && waiting->second == front_number_) waiting_of_state_.erase(waiting);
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
            // With a maximum of 100 and sizes 60, 30 and 20, the first two go and the third waits.
            // A first message of 150 goes alone.
            if (!taken.empty() && taken_bytes + front.text.size() > max_bytes) break;
            taken_bytes += front.text.size();
            taken.push_back(std::move(front.text));
            _pop_front_locked();
        }
        bytes_ -= taken_bytes;
        // While messages remain the flag stays set and pushes do not wake the sender, so it must
        // come back by itself.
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
        for (Waiting& waiting : messages_) taken.push_back(std::move(waiting.text));
        // Numbers go on counting and are not reused after the queue is emptied.
        front_number_ += messages_.size();
        messages_.clear();
        waiting_of_state_.clear();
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
        // Replies still being worked out may hold the outbox after it closes, so its memory is
        // given up now.
        messages_.shrink_to_fit();
        waiting_of_state_.clear();
        bytes_ = 0;
        full_since_.reset();
    }
    // Waiters see closed_ and return false.
    room_.notify_all();
}

}  // namespace tessary::bridge
