#pragma once
// Host-to-page messages waiting for one page: answers to its calls and the
// host's calls of its functions. Each page has its own, so a page that stops
// reading holds up nobody but itself and whoever calls all pages, and only
// until it is closed.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tessary::bridge {

class Outbox {
public:
    using Clock = std::chrono::steady_clock;

    // What a message tells of the state it names.
    enum class StatePart {
        // The whole of it as it is now: it takes the place of the message
        // of that state still waiting, if any, which it says all of.
        current,
        // Its end: never replaced, and the state's next message queues
        // after it.
        last,
    };

    // `limit`: bytes at which the outbox counts as full. `wake`: called when
    // a message arrives and the sender has not been told of one yet; it runs
    // on the queuing thread, outside the lock, and must only post work.
    explicit Outbox(std::size_t limit, std::function<void()> wake = {});

    // Queues `message` without waiting, even when full. Answers come this
    // way: they are bounded by the calls a page may leave unanswered, and a
    // worker must never wait for one page. False when closed (dropped).
    // `state`, when not empty, names what the message tells of (a tab's
    // progress), and `part` how. A flood of progress then costs the page
    // one record per frame, not one per line, and the record still moves
    // with the frames.
    bool push(std::string message, const std::string& state = {}, StatePart part = StatePart::current);

    // Waits while the outbox is full and open: back-pressure for the host's
    // calls, so a log flood slows the tool instead of filling memory. False
    // when closed. Waiters that wake together may each add one message
    // beyond the limit.
    bool wait_while_full();

    // Takes the oldest messages, up to `max_bytes` together (always at least
    // one when any waits), and wakes waiters. Empty when nothing waits; the
    // next push then calls `wake` again.
    std::vector<std::string> take(std::size_t max_bytes);

    // Takes every waiting message (the queue kept while no page is
    // connected, handed to the page that connects).
    std::deque<std::string> take_all();

    bool full() const;
    // How long it has been full without anything taken; zero when not full.
    Clock::duration full_for() const;
    std::size_t bytes() const;

    // Drops every waiting message, refuses further ones and releases every
    // waiter. Any thread; once closed, stays closed.
    void close();

private:
    struct Waiting {
        std::string text;
        std::string state;  // that a newer message may replace it for; empty when none may
    };

    bool _full_locked() const { return bytes_ >= limit_; }
    bool _replace_waiting_locked(const std::string& state, std::string& message);
    void _pop_front_locked();

    const std::size_t limit_;
    const std::function<void()> wake_;

    // Guards everything below: messages come from worker, job and I/O
    // threads and leave on the I/O thread.
    mutable std::mutex mutex_;
    std::condition_variable room_;
    std::deque<Waiting> messages_;
    std::uint64_t front_number_ = 0;  // the number of messages_.front(); numbers count pushes
    // The number of the waiting message of each state that a newer one
    // would replace.
    std::unordered_map<std::string, std::uint64_t> waiting_of_state_;
    std::size_t bytes_ = 0;
    bool closed_ = false;
    // The sender has been woken for messages it has not taken yet.
    bool wake_pending_ = false;
    // When it last became full or last had something taken while full.
    std::optional<Clock::time_point> full_since_;
};

}  // namespace tessary::bridge
