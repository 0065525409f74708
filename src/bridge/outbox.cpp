#include "bridge/outbox.hpp"

#include <mutex>

namespace tessary::bridge {

namespace {

// Buffers an outbox keeps once it is empty, so that it does not hold a
// flood's memory while idle; a steady flood that the page keeps up with
// stays well under them.
constexpr std::size_t kept_text_capacity = 256 * 1024;
constexpr std::size_t kept_entry_capacity = 4096;

}  // namespace

Outbox::Outbox(std::size_t limit, std::function<void()> wake) : limit_(limit), wake_(std::move(wake)) {}

bool Outbox::push(std::span<const Message> messages) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        for (const Message& message : messages) _push_locked(message);
        if (_full_locked() && !full_since_) full_since_ = Clock::now();
        if (!wake_pending_ && wake_ && front_ < entries_.size()) wake = wake_pending_ = true;
    }
    if (wake) wake_();
    return true;
}

// A newer message of a state takes the older one's place in the queue, so
// that it leaves with the frame the older one would have: a record moved to
// the end each time would wait behind a flood of lines to its very end.
void Outbox::_push_locked(const Message& message) {
    const std::uint32_t waiting = message.state.empty() ? no_slot : _waiting_slot_locked(message.state);
    if (waiting != no_slot && message.part == StatePart::current) {
        Slot& slot = slots_[waiting];
        bytes_ = bytes_ - slot.text.size() + message.text.size();
        slot.text.assign(message.text);
        return;
    }
    // The state's end: the message waiting for it stays, but no later one
    // replaces it.
    if (waiting != no_slot) slots_[waiting].replaceable = false;
    if (!message.state.empty() && message.part == StatePart::current) {
        const std::uint32_t index = _free_slot_locked();
        Slot& slot = slots_[index];
        slot.state.assign(message.state);
        slot.text.assign(message.text);
        slot.waiting = true;
        slot.replaceable = true;
        entries_.push_back({0, 0, index});
    } else {
        entries_.push_back({texts_.size(), message.text.size(), no_slot});
        texts_.append(message.text);
    }
    bytes_ += message.text.size();
}

std::string_view Outbox::_text_locked(const Entry& entry) const {
    if (entry.slot != no_slot) return slots_[entry.slot].text;
    return std::string_view(texts_).substr(entry.offset, entry.size);
}

// The slot whose waiting message a newer one of `state` would replace, or
// no_slot. Slots are as many as states waiting at once (a few running
// jobs), so a look through them all is the short way.
std::uint32_t Outbox::_waiting_slot_locked(std::string_view state) const {
    for (std::uint32_t index = 0; index < slots_.size(); ++index) {
        const Slot& slot = slots_[index];
        if (slot.waiting && slot.replaceable && slot.state == state) return index;
    }
    return no_slot;
}

std::uint32_t Outbox::_free_slot_locked() {
    for (std::uint32_t index = 0; index < slots_.size(); ++index) {
        if (!slots_[index].waiting) return index;
    }
    slots_.emplace_back();
    return static_cast<std::uint32_t>(slots_.size() - 1);
}

bool Outbox::wait_while_full() {
    std::unique_lock lock(mutex_);
    ++waiters_;
    room_.wait(lock, [this] { return closed_ || !_full_locked(); });
    --waiters_;
    return !closed_;
}

std::size_t Outbox::take_frame(std::string& frame, std::size_t max_bytes) {
    frame.clear();
    std::lock_guard lock(mutex_);
    const bool was_full = _full_locked();
    std::size_t count = 0;
    std::size_t taken_bytes = 0;
    frame += '[';
    for (; front_ < entries_.size(); ++front_, ++count) {
        const Entry& entry = entries_[front_];
        const std::string_view text = _text_locked(entry);
        if (count > 0 && taken_bytes + text.size() > max_bytes) break;
        if (count > 0) frame += ',';
        frame += text;
        taken_bytes += text.size();
        if (entry.slot != no_slot) slots_[entry.slot].waiting = slots_[entry.slot].replaceable = false;
    }
    if (count == 1) {
        frame.erase(0, 1);
    } else if (count > 1) {
        frame += ']';
    } else {
        frame.clear();
    }
    bytes_ -= taken_bytes;
    _drop_taken_locked();
    // Taking is the page making progress: a full outbox starts its count
    // afresh.
    if (!_full_locked()) {
        full_since_.reset();
    } else if (count > 0) {
        full_since_ = Clock::now();
    }
    _note_room_locked(was_full);
    return count;
}

// Forgets the entries that have left: all at once when none waits, else now
// and then, once more than half of what is held has left.
void Outbox::_drop_taken_locked() {
    if (front_ == entries_.size()) {
        wake_pending_ = false;
        entries_.clear();
        texts_.clear();
        front_ = 0;
        if (texts_.capacity() > kept_text_capacity) std::string().swap(texts_);
        if (entries_.capacity() > kept_entry_capacity) std::vector<Entry>().swap(entries_);
        return;
    }
    if (front_ < 1024 || front_ < entries_.size() / 2) return;
    std::size_t first_text = texts_.size();
    for (std::size_t at = front_; at < entries_.size(); ++at) {
        if (entries_[at].slot == no_slot) {
            first_text = entries_[at].offset;
            break;
        }
    }
    texts_.erase(0, first_text);
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(front_));
    front_ = 0;
    for (Entry& entry : entries_) {
        if (entry.slot == no_slot) entry.offset -= first_text;
    }
}

// Wakes the waiters once they can go on: not for every frame taken while
// the outbox stays full.
void Outbox::_note_room_locked(bool was_full) {
    if (waiters_ > 0 && (closed_ || (was_full && !_full_locked()))) room_.notify_all();
}

void Outbox::move_into(Outbox& to) {
    bool wake = false;
    {
        std::scoped_lock lock(mutex_, to.mutex_);
        const bool was_full = _full_locked();
        if (!to.closed_) {
            for (std::size_t at = front_; at < entries_.size(); ++at) {
                const Entry& entry = entries_[at];
                const bool replaceable = entry.slot != no_slot && slots_[entry.slot].replaceable;
                to._push_locked({_text_locked(entry), replaceable ? std::string_view(slots_[entry.slot].state) : "",
                                 StatePart::current});
            }
            if (to._full_locked() && !to.full_since_) to.full_since_ = Clock::now();
            if (!to.wake_pending_ && to.wake_ && to.front_ < to.entries_.size()) wake = to.wake_pending_ = true;
        }
        front_ = entries_.size();
        for (Slot& slot : slots_) slot.waiting = false;
        bytes_ = 0;
        full_since_.reset();
        _drop_taken_locked();
        _note_room_locked(was_full);
    }
    if (wake) to.wake_();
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
    std::lock_guard lock(mutex_);
    closed_ = true;
    std::string().swap(texts_);
    std::vector<Entry>().swap(entries_);
    std::vector<Slot>().swap(slots_);
    front_ = 0;
    bytes_ = 0;
    full_since_.reset();
    _note_room_locked(true);
}

}  // namespace tessary::bridge
