#include "engine/subscriptions/subscriptions.hpp"

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <unordered_set>

#include "engine/jobs/download_checks.hpp"
#include "engine/jobs/job_report.hpp"
#include "platform/process.hpp"

namespace tessary::engine {
namespace {

// The failures after which an item is never queued again by its
// subscription: nothing changes about them by waiting (job_report.cpp names
// them). A failure of the network or the disk may pass; the user retries
// those by hand.
bool is_unavailable(const Json& entry) {
    static const std::unordered_set<std::string> kinds = {"private", "removed", "members_only", "not_in_country"};
    const Json report = entry.value("report", Json());
    if (!report.is_object()) return false;
    const Json failure = report.value("failure", Json());
    return failure.is_object() && failure.value("kind", Json()).is_string() &&
           kinds.contains(failure["kind"].get<std::string>());
}

bool has_ended(const Json& entry) {
    const std::string status = entry.value("status", Json()).is_string() ? entry["status"].get<std::string>() : "";
    return !status.empty() && !History::waits_in_queue(entry) && status != "running";
}

std::string failure_words(const Json& entry) {
    const Json failure = entry["report"]["failure"];
    const Json words = failure.value("words", Json());
    return words.is_string() ? words.get<std::string>() : "It is not available.";
}

Json record_of(const Subscription& subscription) {
    Json record = subscription.to_json();
    record.erase("id");
    return record;
}

FirstTake checked_take(const Json& take, int& count) {
    count = Subscription::default_first_count;
    if (take.is_null()) return FirstTake::newest;
    const Json name = take.is_object() ? take.value("take", Json()) : take;
    const std::optional<FirstTake> known =
        name.is_string() ? first_take_from_name(name.get<std::string>()) : std::nullopt;
    if (!known)
        throw std::invalid_argument(
            "What to take first must be \"from_now\", \"newest\" or \"everything\".");
    if (*known == FirstTake::newest && take.is_object() && take.contains("count")) {
        const Json& value = take["count"];
        if (!value.is_number_integer() || value.get<std::int64_t>() < 1 ||
            value.get<std::int64_t>() > Subscription::highest_first_count)
            throw std::invalid_argument("The number of newest items to take must be a whole number from 1 to " +
                                        std::to_string(Subscription::highest_first_count) + ".");
        count = value.get<int>();
    }
    return *known;
}

// The items to put into the queue and those to mark as seen, of what the
// archive does not hold yet. The first check takes what the user chose;
// later ones take everything new.
struct Take {
    std::vector<const ListedItem*> queue;
    std::vector<const ListedItem*> seen;
};

}  // namespace

Subscriptions::Subscriptions(const std::filesystem::path& folder, DownloadQueue& queue, History& history,
                             SubscriptionsFrontEnd& front_end, SubscriptionsSetup setup)
    : queue_(queue),
      history_(history),
      front_end_(front_end),
      setup_(std::move(setup)),
      store_(folder / "subscriptions.jsonl", "list of followed sources"),
      archive_(folder / "subscription-items.jsonl", store_.is_recorded_here()) {
    for (const Json& record : store_.entries())
        if (std::optional<Subscription> subscription = Subscription::from_json(record))
            subscriptions_.emplace(subscription->id, std::move(*subscription));
    _record_marked_entries();
}

Subscriptions::~Subscriptions() { stop(); }

std::vector<std::string> Subscriptions::load_messages() const {
    std::vector<std::string> messages = store_.load_messages();
    for (std::string& line : archive_.load_messages()) messages.push_back(std::move(line));
    return messages;
}

// An entry the queue wrote just before a kill, whose item the archive never
// recorded, is recorded now: the next check would queue it again otherwise.
void Subscriptions::_record_marked_entries() {
    std::map<std::string, std::vector<std::pair<std::string, ArchivedItem>>> missing;
    for (const Json& entry : history_.entries()) {
        const Json subscription = entry.value("subscription", Json());
        const Json item = entry.value("item", Json());
        if (!subscription.is_string() || !item.is_string()) continue;
        const std::string& id = subscription.get_ref<const std::string&>();
        if (!subscriptions_.contains(id) || archive_.find(id, item.get<std::string>())) continue;
        missing[id].push_back({item.get<std::string>(), {ItemState::queued, entry.value("id", ""), ""}});
    }
    for (const auto& [id, items] : missing) {
        try {
            archive_.put(id, items);
        } catch (const std::system_error&) {
            // Kept in memory: this run queues none of them again, and the
            // next start finds the same entries.
        }
    }
}

void Subscriptions::start() {
    std::lock_guard lock(mutex_);
    if (started_ || stopping_) return;
    started_ = true;
    worker_ = std::thread([this] { _worker(); });
}

void Subscriptions::stop() {
    std::shared_ptr<platform::RunCancel> cancel;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        waiting_.clear();
        cancel = running_cancel_;
    }
    wake_.notify_all();
    if (cancel) {
        try {
            cancel->cancel();
        } catch (const platform::ProcessError&) {
            // The tool ends at its time limit.
        }
    }
    if (worker_.joinable()) worker_.join();
}

void Subscriptions::_worker() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (waiting_.empty()) _queue_due_locked();
        if (waiting_.empty()) {
            wake_.wait_for(lock, setup_.schedule_period);
            continue;
        }
        running_ = waiting_.front();
        waiting_.pop_front();
        running_cancel_ = std::make_shared<platform::RunCancel>();
        const std::string id = running_;
        lock.unlock();
        _changed();
        _check(id);
        lock.lock();
        running_.clear();
        running_cancel_.reset();
        wake_.notify_all();
        lock.unlock();
        _changed();
        lock.lock();
        // A pause before the next source, whichever it is.
        wake_.wait_for(lock, setup_.pause_between_sources, [this] { return stopping_; });
    }
}

void Subscriptions::_queue_due_locked() {
    const std::int64_t now = setup_.clock();
    std::vector<const Subscription*> due;
    for (const auto& [id, subscription] : subscriptions_)
        if (check_due(subscription, now) && id != running_ &&
            std::find(waiting_.begin(), waiting_.end(), id) == waiting_.end())
            due.push_back(&subscription);
    // The longest waiting first.
    std::sort(due.begin(), due.end(), [](const Subscription* a, const Subscription* b) {
        return a->last_check_ms < b->last_check_ms;
    });
    for (const Subscription* subscription : due) waiting_.push_back(subscription->id);
}

void Subscriptions::look_at_schedule() {
    {
        std::lock_guard lock(mutex_);
        _queue_due_locked();
    }
    wake_.notify_all();
}

bool Subscriptions::wait_until_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, limit, [this] { return waiting_.empty() && running_.empty(); });
}

// ---- A check ------------------------------------------------------------------

void Subscriptions::_check(const std::string& id) {
    Subscription subscription;
    std::shared_ptr<platform::RunCancel> cancel;
    {
        std::lock_guard lock(mutex_);
        const auto found = subscriptions_.find(id);
        if (found == subscriptions_.end()) return;
        subscription = found->second;
        cancel = running_cancel_;
    }
    _set_aside_unavailable(id);
    std::size_t count = items_per_check;
    if (!subscription.first_check_done && subscription.first_take == FirstTake::everything)
        count = ItemArchive::max_items;
    if (!subscription.first_check_done && subscription.first_take == FirstTake::newest)
        count = std::max<std::size_t>(count, static_cast<std::size_t>(subscription.first_count));
    SourceListing listing;
    try {
        listing = list_source(setup_.tools, subscription.kind, subscription.address, count, setup_.limits, cancel.get());
    } catch (const ListingError& e) {
        if (!cancel->cancelled()) _failed(id, e.what());
        return;
    } catch (const platform::ProcessError& e) {
        _failed(id, std::string("The listing tool could not be run: ") + e.what());
        return;
    }
    if (cancel->cancelled()) return;
    _commit(subscription, listing);
}

void Subscriptions::_set_aside_unavailable(const std::string& id) {
    std::vector<std::pair<std::string, ArchivedItem>> changes;
    for (const auto& [key, item] : archive_.queued(id)) {
        const std::optional<Json> entry = history_.entry(item.entry);
        if (!entry) {
            changes.push_back({key, {ItemState::taken, item.entry, ""}});  // the history has let it go
        } else if (has_ended(*entry)) {
            if (is_unavailable(*entry)) changes.push_back({key, {ItemState::set_aside, item.entry, failure_words(*entry)}});
            else changes.push_back({key, {ItemState::taken, item.entry, ""}});
        }
    }
    try {
        archive_.put(id, changes);
    } catch (const std::system_error&) {
        // Kept in memory; the next check looks again.
    }
}

void Subscriptions::_commit(Subscription subscription, const SourceListing& listing) {
    std::lock_guard commit(commit_mutex_);
    {
        // The choices as they are now: an edit during the listing counts.
        std::lock_guard lock(mutex_);
        const auto found = subscriptions_.find(subscription.id);
        if (found == subscriptions_.end()) return;  // unfollowed meanwhile
        subscription = found->second;
    }
    const std::string& id = subscription.id;
    Take take;
    std::unordered_set<std::string> listed;
    for (std::size_t place = 0; place < listing.items.size(); ++place) {
        const ListedItem& item = listing.items[place];
        if (!listed.insert(item.key).second || archive_.find(id, item.key)) continue;
        bool wanted = true;
        if (!subscription.first_check_done && subscription.first_take == FirstTake::from_now) wanted = false;
        if (!subscription.first_check_done && subscription.first_take == FirstTake::newest)
            wanted = place < static_cast<std::size_t>(subscription.first_count);
        (wanted ? take.queue : take.seen).push_back(&item);
    }
    // The oldest new item first, as it came out first.
    std::reverse(take.queue.begin(), take.queue.end());
    std::vector<std::pair<std::string, ArchivedItem>> archived;
    int queued = 0;
    bool queue_full = false;
    try {
        for (std::size_t from = 0; from < take.queue.size(); from += DownloadQueue::max_batch) {
            std::vector<DownloadQueue::Addition> additions;
            const std::size_t to = std::min(take.queue.size(), from + DownloadQueue::max_batch);
            for (std::size_t i = from; i < to; ++i) {
                Json fields = {{"subscription", id}, {"item", take.queue[i]->key}};
                if (!take.queue[i]->title.empty()) fields["title"] = take.queue[i]->title;
                additions.push_back({take.queue[i]->address, fields});
            }
            const std::vector<DownloadQueue::Added> added =
                queue_.enqueue_items(kind_name(item_kind(subscription.kind)), additions, subscription.options);
            for (std::size_t i = 0; i < added.size(); ++i) {
                const std::string& key = take.queue[from + i]->key;
                if (added[i].id) {
                    archived.push_back({key, {ItemState::queued, *added[i].id, ""}});
                    ++queued;
                } else if (added[i].queue_full) {
                    queue_full = true;  // left for a later check
                } else {
                    archived.push_back({key, {ItemState::set_aside, "", added[i].refusal}});
                }
            }
        }
    } catch (const std::invalid_argument& e) {
        _failed(id, e.what());
        return;
    }
    for (const ListedItem* item : take.seen) archived.push_back({item->key, {ItemState::seen, "", ""}});
    try {
        archive_.put(id, archived);
    } catch (const std::system_error&) {
        // Kept in memory, so this run queues none of them again; the start
        // records the queued ones from their entries.
    }
    Json found;
    {
        std::lock_guard lock(mutex_);
        const auto current = subscriptions_.find(id);
        if (current == subscriptions_.end()) return;
        Subscription& kept = current->second;
        kept.first_check_done = true;
        kept.last_check_ms = setup_.clock();
        kept.last_result = queued > 0 ? CheckResult::found : CheckResult::nothing;
        kept.new_items = queued;
        kept.failures_in_row = 0;
        kept.last_words = queue_full ? "The download queue is full: the rest of what is new waits for the next check." : "";
        if (kept.name == kept.address && !listing.title.empty()) kept.name = listing.title;
        if (!listing.thumbnail.empty()) kept.thumbnail = listing.thumbnail;
        _save_locked(kept);
        if (queued > 0) found = kept.to_json();
    }
    if (queued > 0) front_end_.subscription_found(found, queued);
}

void Subscriptions::_failed(const std::string& id, const std::string& words) {
    std::lock_guard lock(mutex_);
    const auto found = subscriptions_.find(id);
    if (found == subscriptions_.end()) return;
    Subscription& subscription = found->second;
    subscription.last_check_ms = setup_.clock();
    subscription.last_result = CheckResult::failed;
    subscription.new_items = 0;
    ++subscription.failures_in_row;
    subscription.last_words = words;
    if (subscription.failures_in_row >= Subscription::failures_before_backing_off)
        subscription.last_words = "This source could not be read for " + std::to_string(subscription.failures_in_row) +
                                  " checks, so it is checked less often until it works again: " + words;
    _save_locked(subscription);
}

// ---- What the page asks -----------------------------------------------------------

Json Subscriptions::follow(const std::string& tab_kind, const std::string& address, const Json& options,
                           const Json& take) {
    const DownloadKind kind = known_kind(tab_kind);
    const DownloadKind items = item_kind(kind);
    // Checked as its items' downloads will be, so that every check does not
    // fail the same way.
    checked_request(items, address, options, setup_.cookies);
    Subscription subscription;
    subscription.first_take = checked_take(take, subscription.first_count);
    subscription.kind = kind;
    subscription.address = address;
    subscription.options = options.is_object() ? options : Json::object();
    subscription.name = address;
    subscription.followed_ms = setup_.clock();
    Json answer;
    {
        std::lock_guard lock(mutex_);
        if (subscriptions_.size() >= max_subscriptions)
            throw std::invalid_argument("At most " + std::to_string(max_subscriptions) +
                                        " sources can be followed: unfollow one first.");
        for (const auto& [id, each] : subscriptions_)
            if (each.address == address && item_kind(each.kind) == items)
                throw std::invalid_argument("This source is followed already, as \"" + each.name + "\".");
        try {
            subscription.id = store_.add(record_of(subscription));
        } catch (const std::exception& e) {
            throw std::invalid_argument(std::string("The source could not be followed: the list of followed sources "
                                                    "could not be written (") + e.what() + ").");
        }
        subscriptions_.emplace(subscription.id, subscription);
        waiting_.push_back(subscription.id);
        answer = subscription.to_json();
    }
    wake_.notify_all();
    _changed();
    return answer;
}

Json Subscriptions::list() const {
    std::lock_guard lock(mutex_);
    return _list_locked();
}

Json Subscriptions::_list_locked() const {
    std::vector<const Subscription*> ordered;
    for (const auto& [id, subscription] : subscriptions_) ordered.push_back(&subscription);
    std::sort(ordered.begin(), ordered.end(), [](const Subscription* a, const Subscription* b) {
        return a->followed_ms != b->followed_ms ? a->followed_ms < b->followed_ms : a->id < b->id;
    });
    const std::int64_t now = setup_.clock();
    Json list = Json::array();
    for (const Subscription* subscription : ordered) {
        Json one = subscription->to_json();
        const ItemArchive::Counts counts = archive_.counts(subscription->id);
        one["taken"] = counts.taken;
        one["set_aside"] = counts.set_aside;
        one["next_check"] = next_check_ms(*subscription, now);
        one["checking"] = running_ == subscription->id ||
                          std::find(waiting_.begin(), waiting_.end(), subscription->id) != waiting_.end();
        list.push_back(std::move(one));
    }
    return {{"subscriptions", list}};
}

Subscription& Subscriptions::_find_locked(const std::string& id) {
    const auto found = subscriptions_.find(id);
    if (found == subscriptions_.end()) throw std::invalid_argument("No followed source has the id \"" + id + "\".");
    return found->second;
}

void Subscriptions::check_now(const std::string& id) {
    {
        std::lock_guard lock(mutex_);
        std::vector<std::string> ids;
        if (id.empty()) {
            for (const auto& [each, subscription] : subscriptions_) ids.push_back(each);
        } else {
            ids.push_back(_find_locked(id).id);
        }
        for (const std::string& each : ids)
            if (each != running_ && std::find(waiting_.begin(), waiting_.end(), each) == waiting_.end())
                waiting_.push_back(each);
    }
    wake_.notify_all();
    _changed();
}

void Subscriptions::pause(const std::string& id) {
    {
        std::lock_guard lock(mutex_);
        Subscription& subscription = _find_locked(id);
        subscription.paused = true;
        waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), id), waiting_.end());
        _save_locked(subscription);
    }
    _changed();
}

void Subscriptions::resume(const std::string& id) {
    {
        std::lock_guard lock(mutex_);
        Subscription& subscription = _find_locked(id);
        subscription.paused = false;
        _save_locked(subscription);
    }
    wake_.notify_all();
    _changed();
}

Json Subscriptions::edit(const std::string& id, const Json& changes) {
    if (!changes.is_object()) throw std::invalid_argument("The changes must be a record.");
    Json answer;
    {
        std::lock_guard lock(mutex_);
        Subscription edited = _find_locked(id);
        if (changes.contains("options")) {
            checked_request(item_kind(edited.kind), edited.address, changes["options"], setup_.cookies);
            edited.options = changes["options"];
        }
        if (changes.contains("interval_hours")) edited.interval_hours = checked_interval_hours(changes["interval_hours"]);
        if (changes.contains("name")) {
            const Json& name = changes["name"];
            if (!name.is_string() || name.get_ref<const std::string&>().empty() ||
                name.get_ref<const std::string&>().size() > 300)
                throw std::invalid_argument("The name must be a text of 1 to 300 characters.");
            edited.name = name.get<std::string>();
        }
        Subscription& kept = _find_locked(id);
        kept = edited;
        _save_locked(kept);
        answer = kept.to_json();
    }
    _changed();
    return answer;
}

std::string Subscriptions::folder(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto found = subscriptions_.find(id);
    if (found == subscriptions_.end()) throw std::invalid_argument("No followed source has the id \"" + id + "\".");
    const Json folder = found->second.options.value("save_path", Json());
    if (!folder.is_string() || folder.get_ref<const std::string&>().empty())
        throw std::invalid_argument("This followed source has no folder of its own.");
    return folder.get<std::string>();
}

void Subscriptions::unfollow(const std::string& id) {
    std::shared_ptr<platform::RunCancel> cancel;
    {
        std::lock_guard lock(mutex_);
        _find_locked(id);
        waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), id), waiting_.end());
        if (running_ == id) cancel = running_cancel_;
    }
    if (cancel) {
        try {
            cancel->cancel();
        } catch (const platform::ProcessError&) {
            // The commit below still keeps its items out of the queue.
        }
    }
    std::lock_guard commit(commit_mutex_);
    {
        std::lock_guard lock(mutex_);
        if (subscriptions_.erase(id) == 0) return;
        try {
            store_.remove(id);
            archive_.forget(id);
        } catch (const std::system_error&) {
            // Gone for this run; a journal that could not record it shows it
            // again at the next start, where it can be unfollowed again.
        }
    }
    _changed();
}

void Subscriptions::_save_locked(const Subscription& subscription) {
    try {
        store_.update(subscription.id, record_of(subscription));
    } catch (const std::exception&) {
        // Kept in memory. A check whose end was not written is due again at
        // the next start, and finds nothing new in the archive.
    }
}

void Subscriptions::_changed() {
    Json list;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        list = _list_locked();
    }
    front_end_.subscriptions_changed(list);
}

}  // namespace tessary::engine
