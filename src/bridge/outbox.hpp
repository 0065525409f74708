#pragma once
// Host-to-page messages waiting for one page: answers to its calls and the
// host's calls of its functions. Each page has its own, so a page that stops
// reading holds up nobody but itself and whoever calls all pages, and only
// until it is closed.
//
// A tool's flood passes through here a million lines a second, so the
// texts wait one after another in one buffer that is kept from frame to
// frame, and a frame is written into a buffer its sender keeps: in the
// steady state nothing is allocated for a message.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

    // One message to queue. `state`, when not empty, names what the
    // message tells of (a tab's progress), and `part` how. A flood of
    // progress then costs the page one record per frame, not one per line,
    // and the record still moves with the frames.
    struct Message {
        std::string_view text = {};
        std::string_view state = {};
        StatePart part = StatePart::current;
    };

    // `limit`: bytes at which the outbox counts as full. `wake`: called when
    // a message arrives and the sender has not been told of one yet; it runs
    // on the queuing thread, outside the lock, and must only post work.
    explicit Outbox(std::size_t limit, std::function<void()> wake = {});

    // Queues the messages in order, under one lock, without waiting, even
    // when full. Answers come this way: they are bounded by the calls a
    // page may leave unanswered, and a worker must never wait for one page.
    // False when closed (dropped).
    bool push(std::span<const Message> messages);
    bool push(const Message& message) { return push(std::span<const Message>(&message, 1)); }

    // Waits while the outbox is full and open: back-pressure for the host's
    // calls, so a log flood slows the tool instead of filling memory. False
    // when closed. Waiters are woken only once the outbox has room again;
    // those that wake together may each add what they queue (one read of a
    // tool's output at most) beyond the limit.
    bool wait_while_full();

    // Writes the oldest messages into `frame` (which is cleared first), up
    // to `max_bytes` together (always at least one when any waits): the
    // message alone, or a JSON array of them. Returns how many it took;
    // none when nothing waits, and the next push then calls `wake` again.
    std::size_t take_frame(std::string& frame, std::size_t max_bytes);

    // Moves every waiting message, in order and with its state, to `to`
    // (the queue kept while no page is connected, handed to the page that
    // connects).
    void move_into(Outbox& to);

    bool full() const;
    // How long it has been full without anything taken; zero when not full.
    Clock::duration full_for() const;
    std::size_t bytes() const;

    // Drops every waiting message, refuses further ones and releases every
    // waiter. Any thread; once closed, stays closed.
    void close();

private:
    static constexpr std::uint32_t no_slot = UINT32_MAX;

    // A waiting message: a stretch of texts_, or, when a newer one may
    // replace it, the text of a slot (offset and size then unused).
    struct Entry {
        std::size_t offset;
        std::size_t size;
        std::uint32_t slot;
    };
    // The waiting message of a state that a newer one would replace. Slots
    // are used again once their message has left, so their buffers stay.
    struct Slot {
        std::string state;
        std::string text;
        bool waiting = false;      // its message has not left yet
        bool replaceable = false;  // a newer message of the state would take its place
    };

    bool _full_locked() const { return bytes_ >= limit_; }
    void _push_locked(const Message& message);
    std::string_view _text_locked(const Entry& entry) const;
    std::uint32_t _waiting_slot_locked(std::string_view state) const;
    std::uint32_t _free_slot_locked();
    void _drop_taken_locked();
    void _note_room_locked(bool was_full);

    const std::size_t limit_;
    const std::function<void()> wake_;

    // Guards everything below: messages come from worker, job and I/O
    // threads and leave on the I/O thread.
    mutable std::mutex mutex_;
    std::condition_variable room_;
    std::size_t waiters_ = 0;
    std::string texts_;              // the texts of entries without a slot, one after another
    std::vector<Entry> entries_;     // in order; those before front_ have left
    std::size_t front_ = 0;
    std::vector<Slot> slots_;
    std::size_t bytes_ = 0;
    bool closed_ = false;
    // The sender has been woken for messages it has not taken yet.
    bool wake_pending_ = false;
    // When it last became full or last had something taken while full.
    std::optional<Clock::time_point> full_since_;
};

}  // namespace tessary::bridge
