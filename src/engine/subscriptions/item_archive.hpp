#pragma once
// What each subscription has taken from its source or set aside, by item,
// so that a check queues only what is new. Kept in a journal of JSON lines
// beside the subscriptions' own, only appended to and flushed to disk per
// change, so a kill at any moment loses at most the line being written:
//   {"s": subscription id, "k": item key, "st": "seen" | "queued" | "taken" | "set_aside",
//    "e": the queue entry's id, "r": why it was set aside}
//   {"s": subscription id, "forget": true}     (the subscription was unfollowed)
// The newest line of a key wins. Loading rewrites the file when it has grown
// past twice what is still live.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/json.hpp"
#include "platform/files.hpp"

namespace tessary::engine {

enum class ItemState {
    seen,       // there when the source was followed, and not taken then
    queued,     // put into the download queue; its entry has not ended yet
    taken,      // its entry ended: saved, or failed for a reason the user may retry by hand
    set_aside,  // never queued again by the subscription (members only, private, removed, …)
};

struct ArchivedItem {
    ItemState state = ItemState::seen;
    std::string entry;   // the queue entry's id, when queued
    std::string reason;  // why it was set aside, in the user's words
};

class ItemArchive {
public:
    // At most this many items per subscription; beyond, the oldest go (a
    // source lists its newest first, so those are the ones it stopped
    // listing long ago).
    static constexpr std::size_t max_items = 100000;
    static constexpr std::size_t max_key_bytes = 8 * 1024;

    // Loads the journal at `file` (a missing file is an empty archive). What
    // the file holds never makes this throw: a torn last line and lines that
    // are no record are skipped, and load_messages() says how many. With
    // `writable` false (another copy of the program owns the files) changes
    // stay in memory.
    ItemArchive(std::filesystem::path file, bool writable);

    std::vector<std::string> load_messages() const;

    // The item, when the subscription has it.
    std::optional<ArchivedItem> find(const std::string& subscription, const std::string& key) const;
    // Records the items with one flush to disk. The change is kept in memory
    // even when writing fails (so this run never queues them twice); the
    // failure then throws std::system_error in the system's words.
    void put(const std::string& subscription, const std::vector<std::pair<std::string, ArchivedItem>>& items);
    // Every item of the subscription whose entry has not ended yet.
    std::vector<std::pair<std::string, ArchivedItem>> queued(const std::string& subscription) const;
    // Forgets the subscription's items. Throws as put() does.
    void forget(const std::string& subscription);

    struct Counts {
        std::size_t taken = 0;  // queued or taken
        std::size_t set_aside = 0;
    };
    Counts counts(const std::string& subscription) const;

private:
    struct Items {
        std::unordered_map<std::string, std::pair<std::uint64_t, ArchivedItem>> by_key;  // key -> (age, item)
        std::map<std::uint64_t, std::string> by_age;                                    // oldest first
        Counts counts;
    };
    void _load();
    void _apply(const Json& record);
    void _set(const std::string& subscription, const std::string& key, const ArchivedItem& item);
    void _rewrite();
    void _append(const std::string& lines);
    std::size_t _live_items() const;

    const std::filesystem::path file_;
    const bool writable_;

    // Guards everything below; held across writes, so lines reach the file
    // in the order the items changed.
    mutable std::mutex mutex_;
    std::map<std::string, Items> subscriptions_;
    std::uint64_t next_age_ = 0;
    std::unique_ptr<platform::OutputFile> journal_;
    bool torn_ = false;  // the file may end in a torn line: the next write starts a line of its own
    std::vector<std::string> messages_;
};

std::string item_state_name(ItemState state);
std::optional<ItemState> item_state_from_name(const std::string& name);

}  // namespace tessary::engine
