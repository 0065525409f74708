#pragma once
// The followed sources: their list, kept in `subscriptions.jsonl` (a journal
// of the history's kind) with what each has taken in
// `subscription-items.jsonl` (item_archive.hpp), and the checks that put
// what is new into the download queue.
//
// Checks run on one thread of their own, one source at a time with a pause
// between sources, so that no site is asked more often than a person
// would: when one is due (subscription.hpp: check_due), at the start for
// those due or missed while the program was closed, and on "Check now".
// A check lists the newest items (source_listing.hpp), leaves out what the
// archive holds, and queues the rest with the subscription's choices; an
// entry it queued that failed as members only, private, removed or not
// available in the user's country is set aside and never queued again.
//
// What survives a kill at any moment: the queue writes its entries (marked
// with the subscription and the item) before the archive records them, and
// the start records in the archive any marked entry it lacks, so an item is
// neither queued twice nor lost.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "base/json.hpp"
#include "engine/cookies/cookie_copy.hpp"
#include "engine/queue/download_queue.hpp"
#include "engine/store/history.hpp"
#include "engine/subscriptions/item_archive.hpp"
#include "engine/subscriptions/source_listing.hpp"
#include "engine/subscriptions/subscription.hpp"

namespace tessary::engine {

// What the window is told.
class SubscriptionsFrontEnd {
public:
    virtual ~SubscriptionsFrontEnd() = default;
    // The whole list (list()), after any change.
    virtual void subscriptions_changed(const Json& list) = 0;
    // A check found new items and queued `count` of them.
    virtual void subscription_found(const Json& subscription, int count) = 0;
};

struct SubscriptionsSetup {
    ListingTools tools;
    ListingLimits limits;
    // Where the signed-in profile's cookies are, for the checks of a request.
    CookiePlaces cookies;
    // Now, in milliseconds since 1970: the schedule's clock, which tests set.
    std::function<std::int64_t()> clock = [] { return History::now_ms(); };
    // The wait between two sources' checks.
    std::chrono::milliseconds pause_between_sources{std::chrono::seconds(3)};
    // How often the schedule is looked at while nothing else wakes it.
    std::chrono::milliseconds schedule_period{std::chrono::minutes(1)};
};

class Subscriptions {
public:
    static constexpr std::size_t max_subscriptions = 1000;
    // Items a regular check lists: far more than any source adds between
    // two checks, few enough to list quickly.
    static constexpr std::size_t items_per_check = 200;

    // Loads the list and the archive from `folder`. Nothing runs until start().
    Subscriptions(const std::filesystem::path& folder, DownloadQueue& queue, History& history,
                  SubscriptionsFrontEnd& front_end, SubscriptionsSetup setup);
    // Stops the checks (a running tool is killed) and waits for them.
    ~Subscriptions();
    Subscriptions(const Subscriptions&) = delete;
    Subscriptions& operator=(const Subscriptions&) = delete;

    // Lines for the log about what loading found; usually none.
    std::vector<std::string> load_messages() const;

    // Starts the checks: those due now run first.
    void start();
    // Stops them for the program's end; nothing is told to the window after.
    void stop();

    // Follows `address` from the tab `tab_kind` with its options record
    // (its "save_path" the folder the items go to) and `take` ({"take":
    // "from_now" | "newest" | "everything", "count": N for newest}), and
    // checks it at once. Returns the subscription. Throws
    // std::invalid_argument in the user's words: the tab cannot follow, the
    // request is refused as a download would be, the address is followed
    // already, or there are max_subscriptions.
    Json follow(const std::string& tab_kind, const std::string& address, const Json& options, const Json& take);
    // {"subscriptions": [each with "taken", "set_aside", "next_check",
    // "checking"]}, in the order they were followed.
    Json list() const;
    // Queues a check of one subscription, or of all when `id` is empty. A
    // check already waiting or running is not queued twice.
    void check_now(const std::string& id);
    void pause(const std::string& id);
    void resume(const std::string& id);
    // Changes {"options", "interval_hours", "name"} (any of them). Returns the
    // subscription. Throws std::invalid_argument in the user's words.
    Json edit(const std::string& id, const Json& changes);
    // The folder its items go to (its options' "save_path"). Throws
    // std::invalid_argument for an unknown id or a subscription without one.
    std::string folder(const std::string& id) const;
    // Stops its check (which then queues nothing) and forgets it and its
    // archive; no file is removed.
    void unfollow(const std::string& id);

    // For tests: looks at the schedule now, and waits until no check waits or runs.
    void look_at_schedule();
    bool wait_until_idle(std::chrono::milliseconds limit);

private:
    void _worker();
    void _check(const std::string& id);
    void _set_aside_unavailable(const std::string& id);
    void _record_marked_entries();
    void _commit(Subscription subscription, const SourceListing& listing);
    void _failed(const std::string& id, const std::string& words);
    void _queue_due_locked();
    void _save_locked(const Subscription& subscription);
    Subscription& _find_locked(const std::string& id);
    Json _list_locked() const;
    void _changed();

    DownloadQueue& queue_;
    History& history_;  // the downloads', where the queue's entries are
    SubscriptionsFrontEnd& front_end_;
    const SubscriptionsSetup setup_;
    History store_;      // the subscriptions themselves, one record each
    ItemArchive archive_;

    // Guards everything below.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::string, Subscription> subscriptions_;
    std::deque<std::string> waiting_;                // checks to run, in order
    std::string running_;                            // the check running, or empty
    std::shared_ptr<platform::RunCancel> running_cancel_;
    bool started_ = false;
    bool stopping_ = false;
    std::thread worker_;

    // Held while a check puts its items into the queue and the archive, and
    // by unfollow(), so that an unfollowed source queues nothing after.
    std::mutex commit_mutex_;
};

}  // namespace tessary::engine
