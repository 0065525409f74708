#pragma once
// The download queue: downloads the user lines up, run in order, at most
// `limit` at a time over all kinds, kept in the download history so that the
// list outlives the program (a kill included).
//
// Each queue entry is a history entry with "queued": true, its "order" (the
// lowest runs first) and the "job" id it runs under: "video#17" and the like
// for the four yt-dlp kinds (a number new in each run), the fixed "image" and
// "profile" for the other two, of which one job at a time runs (a queued
// one waits while a job under that id runs, one the tab started included;
// while the queue's runs, the downloader refuses the tab's start).
// Its "status" is "queued" (waits its turn), "paused" (waits for the user),
// "running", and then the job's final status: an entry that ended has left
// the queue and is an ordinary history row.
//
// Pausing ends the tool as a cancel does and records "paused"; yt-dlp's
// partial file stays, and running the same command again carries on from it.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "engine/jobs/downloader.hpp"
#include "engine/jobs/prober.hpp"
#include "platform/background_tasks.hpp"
#include "engine/store/history.hpp"
#include "engine/store/settings.hpp"

namespace tessary::engine {

// What the queue tells the user's window. Called from any thread, never with
// the queue's lock held; the calls of one queue reach it in the order of the
// changes they tell of.
class QueueFrontEnd {
public:
    virtual ~QueueFrontEnd() = default;
    // `summary` {"limit","running","queued","paused"}; `entries` the entries
    // that changed, whole, or {"id": id, "removed": true} for one removed.
    virtual void queue_changed(const Json& summary, const Json& entries) = 0;
    // The queue has run dry after entries ended: {"saved","failed","cancelled"}.
    virtual void queue_finished(const Json& counts) = 0;
};

class DownloadQueue {
public:
    static constexpr int default_limit = 3;
    static constexpr int highest_limit = 10;
    // Entries waiting or running at once; more are refused.
    static constexpr std::size_t max_entries = 10000;
    // Addresses in one enqueue_many().
    static constexpr std::size_t max_batch = 10000;
    // Title lookups running at once.
    static constexpr std::size_t lookups_at_once = 2;

    // Takes up the entries the history holds: queued ones wait for start(),
    // paused ones for the user, and any still "running" (see
    // mark_interrupted_downloads) count as paused. The limit is the setting
    // "queue"/"limit" when `settings` has a valid one. Becomes the
    // downloader's job-end listener. `downloader`, `history`, `settings` and
    // `front_end` must outlive this object, which must outlive every job.
    // With a `prober`, the title of a waiting entry that has none is looked
    // up as a tab looks at its address, lookups_at_once at a time, once an
    // entry per run, and kept in the entry; the destructor waits for the
    // lookups that run.
    DownloadQueue(Downloader& downloader, History& history, QueueFrontEnd& front_end,
                  SettingsManager* settings = nullptr, Prober* prober = nullptr);
    ~DownloadQueue();
    DownloadQueue(const DownloadQueue&) = delete;
    DownloadQueue& operator=(const DownloadQueue&) = delete;

    // Starts running queued entries; until then they only wait.
    void start();
    // For the program's end, before Downloader::stop_all_for_exit(): nothing
    // starts any more and nothing is told to the window.
    void stop_for_exit();

    // Adds an entry at the end of the queue and returns it. Throws
    // std::invalid_argument in the user's words when the request is refused
    // (the checks of a download's start), the kind is unknown, the queue
    // is full or the history's journal cannot be written; nothing is added
    // then, in memory either.
    Json enqueue(const std::string& kind, const std::string& url, const Json& options);
    // {"added": [ids], "refused": [{"url", "error"}]}; each address checked
    // as enqueue() checks it. At most max_batch addresses, each a text.
    Json enqueue_many(const std::string& kind, const Json& urls, const Json& options);

    // One address for enqueue_items(), with fields its entry gets beside the
    // queue's own (a followed source marks its items with them).
    struct Addition {
        std::string url;
        Json fields = Json::object();
    };
    // What became of one: its entry's id, or the words it was refused in
    // (`queue_full` when only the room ran out, so it may come again later).
    struct Added {
        std::optional<std::string> id;
        std::string refusal;
        bool queue_full = false;
    };
    // enqueue_many() for additions; one result per addition, in order.
    // Throws std::invalid_argument for an unknown kind, more than max_batch
    // additions, or a journal that cannot be written (nothing is added).
    std::vector<Added> enqueue_items(const std::string& kind, const std::vector<Addition>& additions,
                                     const Json& options);

    // {"limit","running","queued","paused","entries"}: running entries first,
    // then the waiting ones by order.
    Json list() const;

    // Each throws std::invalid_argument in the user's words for an id that
    // is not in the queue, or a state where the action makes no sense.
    void pause(const std::string& id);
    void resume(const std::string& id);
    // An ended entry that did not finish goes back to the end of the queue.
    void retry(const std::string& id);
    // A waiting entry leaves the history; a running one is cancelled and
    // stays in the history as cancelled.
    void remove(const std::string& id);
    // delta -1 moves up, +1 down, swapping orders with the waiting
    // neighbour; at either end nothing moves.
    void move(const std::string& id, int delta);
    // Moves a waiting entry ahead of every other waiting one, or behind.
    enum class End { top, bottom };
    void move_to(const std::string& id, End end);
    void pause_all();
    void resume_all();

    // 1 to highest_limit, stored as the setting; a lower limit stops nothing
    // and takes effect as entries end.
    void set_limit(int limit);
    int limit() const;

private:
    enum class State { queued, paused, running };
    // What the entry becomes when its running job ends.
    enum class AfterEnd { ended, paused, queued, removed };
    struct Item {
        std::int64_t order = 0;
        State state = State::queued;
        DownloadKind kind = DownloadKind::video;
        std::string job;              // while running
        std::uint64_t run = 0;        // which of its runs (a fixed job id repeats)
        AfterEnd after_end = AfterEnd::ended;
        bool starting = false;        // its start call has not returned yet
        bool cancel_sent = false;     // its job was cancelled (once is enough)
        bool wants_title = false;     // it has none, and no lookup was tried in this run
    };
    struct Lookup {
        std::string id;
        DownloadKind kind;
        Json address;
        Json options;
    };
    // What one change tells the window, gathered under the lock and sent
    // after it.
    struct Changes {
        std::vector<std::string> entries;  // ids whose whole entry is sent
        std::vector<std::string> removed;
        bool summary = false;              // the summary changed even with no entry
        bool finished = false;             // the queue ran dry: queue_finished follows
        Json finished_counts;
    };
    struct Start {
        std::string id;
        std::string job;
        std::uint64_t run;
        DownloadKind kind;
        Json address;  // as the entry holds it: text, unless the journal was edited
        Json options;
    };

    void _load();
    // Starts the title lookups that the bound allows.
    void _look_up_titles();
    void _look_up_title(const Lookup& lookup);
    void _on_job_end(const JobEnd& end);
    // Starts what the limit allows; tells the window.
    void _run_next();
    void _start(const Start& start);
    void _failed_to_start(const std::string& id, const std::string& words);
    // The downloader refused the start: a job under the entry's fixed id
    // runs. The entry waits again (or stays paused, or goes, as the user
    // asked meanwhile).
    void _wait_for_job_id(const Start& start);
    // Cancels the job of a running item unless done already.
    void _cancel_if_needed(const std::string& id);

    // Helpers that run with mutex_ held.
    Item& _item(const std::string& id);
    void _set_state(const std::string& id, Item& item, State state, std::vector<std::pair<std::string, Json>>& writes);
    bool _fixed_job_busy(const std::string& job);
    Json _summary() const;
    void _check_dry(Changes& changes);
    std::int64_t _take_order();
    std::int64_t _lowest_order() const;
    void _write(const std::vector<std::pair<std::string, Json>>& writes);
    void _pause_locked(const std::string& id, Item& item, std::vector<std::pair<std::string, Json>>& writes,
                       std::vector<std::string>& to_cancel);

    // Sends what changed. Called with mutex_ held and `lock` its guard: it
    // takes send_mutex_ and then lets go of mutex_, so changes reach the
    // window in the order they were made, but the window is never called
    // under mutex_.
    void _send(std::unique_lock<std::mutex>& lock, const Changes& changes);

    Downloader& downloader_;
    History& history_;
    QueueFrontEnd& front_end_;
    SettingsManager* const settings_;
    Prober* const prober_;

    // Guards everything below, and the queue's writes to the history, so
    // that the journal records an entry's changes in the order they were
    // made. Never held while the downloader starts or cancels a job or the
    // window is called.
    mutable std::mutex mutex_;
    std::map<std::string, Item> items_;                        // by entry id: waiting and running entries
    std::set<std::pair<std::int64_t, std::string>> by_order_;  // the waiting entries, (order, id)
    int limit_ = default_limit;
    std::size_t running_ = 0;
    std::int64_t next_order_ = 1;
    std::uint64_t next_job_number_ = 1;
    std::uint64_t next_run_ = 1;
    bool started_ = false;
    bool stopping_ = false;
    // The stretch since the queue last ran dry: what ended in it.
    std::size_t saved_ = 0;
    std::size_t failed_ = 0;
    std::size_t cancelled_ = 0;

    std::size_t lookups_running_ = 0;

    // Held while the window is told of one change: see _send().
    std::mutex send_mutex_;
    platform::BackgroundTasks lookups_;
};

}  // namespace tessary::engine
