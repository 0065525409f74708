#pragma once
// The download history: every job the user started, kept across runs in
// `downloads.jsonl` in the program data folder.
//
// The file is a journal of JSON lines, one record per line, only ever
// appended to and each line flushed to disk, so a kill at any moment loses at
// most the line being written. A record is a whole entry: {"id": ..., and the
// entry's fields}; the newest record of an id wins, and {"id": ...,
// "removed": true} removes it. Loading rewrites the file (a new file renamed
// over it) when it has grown past twice the size of what is still live.
//
// The fields the program writes (others, from a newer version, are kept as
// they are): "kind" (video, audio, video_playlist, audio_playlist, image,
// profile), "tab", "address", "options", "title", "started" and "ended"
// (milliseconds since 1970, UTC), "status" (running, then the job's final
// status) and "report" (JobReport::to_json()). An entry of the download
// queue also has "queued": true, its "order" and its "job" id, and the
// statuses "queued" and "paused" (engine/queue/download_queue.hpp).
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.hpp"
#include "platform/files.hpp"

namespace tessary::engine {

class History {
public:
    // The oldest beyond are dropped, except entries waiting in the download
    // queue (which bounds their number itself).
    static constexpr std::size_t max_entries = 5000;
    static constexpr std::uintmax_t max_file_bytes = 256u << 20;     // a larger file is set aside unread
    static constexpr std::size_t max_record_bytes = 1u << 20;        // a larger entry is not written

    // Loads the journal at `file` (a missing file is an empty history). What
    // the file holds never makes this throw: a torn last line is skipped; a
    // whole line that is no record costs that line only: the lines are
    // copied to "<name>.bad-lines-<time>", every other record is kept, and
    // load_messages() says how many; a file with no record at all is not a
    // journal and is renamed to "<name>.bad-<time>" and a new one started,
    // and load_messages() says so. The journal belongs to one
    // History at a time (a lock on "<file>.lock"): a second copy of the
    // program reads it but records nothing, since rewriting or repairing it
    // under the first copy could lose that copy's records.
    // `what` names the journal in the messages ("the download history");
    // the followed sources keep their list in a journal of the same kind.
    explicit History(std::filesystem::path file, std::string what = "download history");
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    // Lines for the log about what loading found and did; usually none.
    std::vector<std::string> load_messages() const;

    // Whether this History holds the journal's lock, which one running copy
    // of the program at a time has.
    bool is_recorded_here() const;

    // Adds an entry with `fields` (an object) under a new id, which it
    // returns. The entry is kept in memory even when writing it fails; that
    // failure then throws std::system_error in the system's words. A record
    // over max_record_bytes changes nothing and throws std::length_error.
    // Without the journal's lock the change stays in memory only.
    std::string add(const Json& fields);
    // The same for several entries, written with one flush to disk; returns
    // their ids in order. A kill while writing keeps a whole first part.
    // Unlike add(), all or nothing: when writing fails (or one record is
    // too large) none of them is kept in memory either, so that what it
    // refused is not shown as kept. The download queue adds through it,
    // since an entry missing from the journal would vanish at the next start.
    std::vector<std::string> add_many(const std::vector<Json>& fields);

    // Sets `fields` on an entry, keeping the others; false when there is no
    // such entry. Throws as add() does.
    bool update(const std::string& id, const Json& fields);
    // The same for several entries, written with one flush to disk; ids
    // with no entry are passed over.
    void update_many(const std::vector<std::pair<std::string, Json>>& changes);

    // Removes one entry; false when there is none. Throws as add() does.
    bool remove(const std::string& id);

    // A download repeated with nothing new to save should not add a row each
    // time: when an entry older than `id` is the same download (equal
    // "kind", "address" and "options") and is no longer running nor waiting
    // in the download queue, the newest
    // such entry is removed, so that `id`, with its newer end and report,
    // stands for both. Returns the removed entry's id, or nullopt when there
    // is none. Throws as add() does.
    std::optional<std::string> remove_earlier_same_download(const std::string& id);

    // Removes every entry: the journal is replaced by an empty one. Throws
    // std::system_error (and keeps the entries) when that fails or the
    // journal is not this History's to write.
    void clear();

    // Every entry with its "id", newest first.
    std::vector<Json> entries() const;
    // The `count` entries from `offset` on, newest first: a part of entries().
    std::vector<Json> entries(std::size_t offset, std::size_t count) const;
    std::optional<Json> entry(const std::string& id) const;
    // Every entry still running or waiting in the download queue, newest
    // first: what the start looks at. The load has found them already, so
    // the settled ones (nearly all) are not read again for it.
    std::vector<Json> unsettled_entries() const;
    std::size_t size() const;

    // Now, in the unit of "started" and "ended".
    static std::int64_t now_ms();

    // Whether a record is an entry that waits in the download queue or runs
    // from it ("queued": true and status "queued", "paused" or "running").
    static bool waits_in_queue(const Json& record);

private:
    // An entry is kept as its journal line, not as a parsed tree: a tree
    // takes several times the memory, and its many small blocks, allocated
    // by whichever job thread changed the entry last, keep pages of every
    // thread's heap in use long after the job has ended. Parsed again when
    // read, which the page and the queue do a few entries at a time.
    struct Entry {
        std::string id;
        std::string record;      // the newest record in compact JSON, "id" included, no line end
        std::size_t line_bytes;  // its line in the file, line end included
        bool waiting;            // waits_in_queue(record)
        bool settled;            // neither running nor waiting in the queue
        std::size_t download;    // a hash of its "kind", "address" and "options"
    };
    static Entry _make_entry(const std::string& id, const Json& record, std::string line, std::size_t line_bytes);
    static Json _parsed(const Entry& entry);

    struct UnreadableLine {
        std::size_t number;     // counted from 1
        std::string_view text;  // as in the file, without its line feed
    };
    // What one reading of the journal's bytes found.
    struct Scan {
        std::vector<std::pair<std::string, std::pair<std::uint64_t, Entry>>> entries;  // id, (key, entry)
        std::uint64_t next_key = 0;
        std::size_t records = 0;                   // lines that are JSON objects
        std::vector<UnreadableLine> unreadable;    // whole lines that are not
        bool torn = false;                         // the last line has no line feed
        bool glanced_line_bad = false;             // read again with parse_all
    };

    void _load();
    static Scan _scan(const std::string& bytes, bool parse_all);
    bool _keep_unreadable_lines(const std::vector<UnreadableLine>& lines);
    std::filesystem::path _unused_sibling(const std::string& suffix) const;
    void _set_aside(const std::string& reason);
    void _rewrite();
    void _append(const std::string& line);
    void _open_for_append();
    void _keep_newest();
    void _remove_locked(const std::string& id);
    // Takes an entry out of memory only; it must be there.
    void _forget_locked(const std::string& id);
    // Puts a new record in memory and its journal line after `lines`;
    // returns its id. Drops no older entry: _keep_newest() follows.
    std::string _add_locked(const Json& fields, std::string& lines);
    // Sets fields in memory; returns its journal line, or nothing without
    // such an entry.
    std::optional<std::string> _update_locked(const std::string& id, const Json& fields);
    std::string _new_id();

    const std::filesystem::path file_;
    const std::string what_;

    // Guards everything below: the entries, the open journal and its size.
    // Held across the writes to disk, so records reach the file in the order
    // the entries changed.
    mutable std::mutex mutex_;
    std::map<std::uint64_t, Entry> entries_;                   // by order of creation
    std::unordered_map<std::string, std::uint64_t> by_id_;     // id -> key in entries_
    std::uint64_t next_key_ = 0;
    std::size_t waiting_ = 0;                                  // entries that waits_in_queue()
    std::unique_ptr<platform::FileLock> lock_;                // held for life; null: read only
    std::unique_ptr<platform::OutputFile> journal_;           // null when it cannot be written
    std::uintmax_t file_bytes_ = 0;                            // the journal's size, all whole lines
    std::vector<std::string> messages_;
    std::mt19937_64 random_;
};

}  // namespace tessary::engine
