#include "engine/queue/download_queue.hpp"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <system_error>

#include "engine/jobs/download_checks.hpp"
#include "engine/jobs/tabs.hpp"

namespace tessary::engine {
namespace {

const char* const not_in_queue = "This download is no longer in the queue.";

// The most entries one queue_changed call carries.
constexpr std::size_t entries_per_call = 250;

std::string queue_full_words() {
    return "The queue holds " + std::to_string(DownloadQueue::max_entries) +
           " downloads, the most it takes; add more once some have run.";
}

// The fixed job id of the kinds that run one at a time, else empty.
std::string fixed_job(DownloadKind kind) {
    // An empty result makes _run_next() build a numbered id, so several downloads of the other
    // kinds can run side by side.
    if (kind == DownloadKind::image) return tabs::image;
    if (kind == DownloadKind::profile) return tabs::profile;
    return "";
}

// The limit a setting holds, when it is a whole number in range.
std::optional<int> limit_from(const Json& value) {
    // A float such as 4.0 is refused. An unsigned number too large for 64 signed bits turns
    // negative in the conversion and fails the lower bound.
    if (!value.is_number_integer()) return std::nullopt;
    const std::int64_t number = value.get<std::int64_t>();
    if (number < 1 || number > DownloadQueue::highest_limit) return std::nullopt;
    return static_cast<int>(number);
}

// Whether a title lookup may name the entry: yt-dlp's kinds only, and only
// while the entry has no title.
bool wants_title(DownloadKind kind, const Json& entry) {
    const Json title = entry.value("title", Json());
    return is_probe_tab(kind_name(kind)) && (!title.is_string() || title.get<std::string>().empty());
}

bool is_retryable(const std::string& status) {
    return status == "error" || status == "cancelled" || status == "stopped" || status == "interrupted";
}

}  // namespace

DownloadQueue::DownloadQueue(Downloader& downloader, History& history, QueueFrontEnd& front_end,
                             SettingsManager* settings, Prober* prober)
    : downloader_(downloader), history_(history), front_end_(front_end), settings_(settings), prober_(prober) {
    if (settings_) {
        const Json all = settings_->get_all_settings();
        if (all.contains("queue") && all["queue"].is_object() && all["queue"].contains("limit"))
            limit_ = limit_from(all["queue"]["limit"]).value_or(default_limit);
    }
    _load();
    downloader_.set_job_end_listener([this](const JobEnd& end) { _on_job_end(end); });
}

DownloadQueue::~DownloadQueue() {
    downloader_.set_job_end_listener(nullptr);
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // A lookup's thread touches this object until its task returns.
    lookups_.wait_until_idle();
}

void DownloadQueue::_load() {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, Json>> writes;
    for (const Json& entry : history_.unsettled_entries()) {
        if (!History::waits_in_queue(entry)) continue;
        const Json kind_text = entry.value("kind", Json());
        const std::optional<DownloadKind> kind =
            kind_text.is_string() ? kind_from_name(kind_text.get<std::string>()) : std::nullopt;
        if (!kind) continue;
        const std::string id = entry.at("id").get<std::string>();
        Item item;
        item.kind = *kind;
        const Json order = entry.value("order", Json());
        item.order = order.is_number_integer() ? order.get<std::int64_t>() : 0;
        // A run that the program's end cut short waits for the user.
        item.state = entry["status"] == "queued" ? State::queued : State::paused;
        item.wants_title = wants_title(*kind, entry);
        if (entry["status"] == "running") writes.push_back({id, {{"status", "paused"}, {"paused_at_exit", true}}});
        next_order_ = std::max(next_order_, item.order + 1);
        by_order_.insert({item.order, id});
        items_.emplace(id, item);
    }
    _write(writes);
}

void DownloadQueue::start() {
    {
        std::lock_guard lock(mutex_);
        started_ = true;
    }
    _run_next();
    _look_up_titles();
}

// ---- Titles -------------------------------------------------------------------

void DownloadQueue::_look_up_titles() {
    if (!prober_) return;
    std::vector<Lookup> lookups;
    {
        std::lock_guard lock(mutex_);
        if (!started_ || stopping_) return;
        for (auto next = by_order_.begin(); next != by_order_.end() && lookups_running_ < lookups_at_once; ++next) {
            Item& item = items_.at(next->second);
            if (!item.wants_title) continue;
            item.wants_title = false;  // tried once in this run, whatever it finds
            const std::optional<Json> entry = history_.entry(next->second);
            if (!entry) continue;
            ++lookups_running_;
            lookups.push_back(
                {next->second, item.kind, entry->value("address", Json()), entry->value("options", Json::object())});
        }
    }
    for (const Lookup& lookup : lookups) {
        try {
            lookups_.start([this, lookup] { _look_up_title(lookup); });
        } catch (const std::system_error&) {
            std::lock_guard lock(mutex_);
            --lookups_running_;
        }
    }
}

void DownloadQueue::_look_up_title(const Lookup& lookup) {
    std::string title;
    try {
        if (lookup.address.is_string()) {
            const Json found = prober_->probe(std::string(queue_probe_prefix) + lookup.id,
                                              read_request(lookup.kind, lookup.address.get<std::string>(), lookup.options));
            if (found.value("title", Json()).is_string()) title = found["title"].get<std::string>();
        }
    } catch (const std::exception&) {
        // No title, then: the row shows the address, as before.
    }
    {
        std::unique_lock lock(mutex_);
        --lookups_running_;
        auto found = items_.find(lookup.id);
        const std::optional<Json> entry = history_.entry(lookup.id);
        // A job's own title, if one ran meanwhile, is the better one.
        if (!title.empty() && found != items_.end() && entry && wants_title(lookup.kind, *entry)) {
            _write({{lookup.id, {{"title", title}}}});
            Changes changes;
            changes.entries.push_back(lookup.id);
            _send(lock, changes);
        }
    }
    _look_up_titles();
}

void DownloadQueue::stop_for_exit() {
    std::lock_guard lock(mutex_);
    // From here on nothing new starts and nothing is sent to the front end. Running jobs are not
    // cancelled here, and their ends are still recorded.
    stopping_ = true;
}

// ---- Adding -------------------------------------------------------------------

namespace {

Json new_entry(DownloadKind kind, const std::string& url, const Json& options, std::int64_t order) {
    // The order given here is a placeholder that the callers replace once they hold the lock; the
    // job id is filled in when _run_next() claims the entry.
    return {{"kind", kind_name(kind)}, {"tab", kind_name(kind)}, {"address", url},   {"options", options},
            {"title", ""},             {"started", History::now_ms()}, {"ended", nullptr}, {"status", "queued"},
            {"report", nullptr},       {"queued", true},        {"order", order},    {"job", nullptr}};
}

// The history refuses a record over its bound; the entry's fields with room
// for the id must fit.
void check_record_size(const Json& fields) {
    // Invalid UTF-8 is replaced in this dump, since the strict mode would throw a different
    // exception than the callers expect.
    if (fields.dump(-1, ' ', false, Json::error_handler_t::replace).size() + 64 > History::max_record_bytes)
        throw std::invalid_argument("The address and options are too long to keep in the download history.");
}

}  // namespace

Json DownloadQueue::enqueue(const std::string& kind_text, const std::string& url, const Json& options) {
    const DownloadKind kind = known_kind(kind_text);
    const DownloadRequest request = checked_request(kind, url, options, downloader_.cookie_places());
    Json fields = new_entry(kind, url, request.options, 0);
    check_record_size(fields);
    std::unique_lock lock(mutex_);
    if (items_.size() >= max_entries) throw std::invalid_argument(queue_full_words());
    Item item;
    item.kind = kind;
    item.order = _take_order();
    item.wants_title = wants_title(kind, fields);
    fields["order"] = item.order;
    std::string id;
    try {
        // add_many keeps nothing when the journal cannot be written: an
        // entry only in memory would be shown, never run, and lost at the
        // next start.
        id = history_.add_many({fields}).front();
    } catch (const std::system_error& e) {
        throw std::invalid_argument(std::string("The download could not be added to the history: ") + e.what());
    }
    items_.emplace(id, item);
    by_order_.insert({item.order, id});
    Json entry = history_.entry(id).value_or(Json{{"id", id}});
    Changes changes;
    changes.entries.push_back(id);
    _send(lock, changes);
    _run_next();
    _look_up_titles();
    return entry;
}

Json DownloadQueue::enqueue_many(const std::string& kind_text, const Json& urls, const Json& options) {
    known_kind(kind_text);
    if (!urls.is_array()) throw std::invalid_argument("The addresses must be a list.");
    if (urls.size() > max_batch)
        throw std::invalid_argument("At most " + std::to_string(max_batch) + " addresses can be added at once.");
    Json refused = Json::array();
    std::vector<Addition> additions;
    for (const Json& url : urls) {
        if (url.is_string()) additions.push_back({url.get<std::string>()});
        else refused.push_back({{"url", nullptr}, {"error", "An address must be text."}});
    }
    const std::vector<Added> results = enqueue_items(kind_text, additions, options);
    Json added = Json::array();
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (results[i].id) added.push_back(*results[i].id);
        else refused.push_back({{"url", additions[i].url}, {"error", results[i].refusal}});
    }
    return {{"added", added}, {"refused", refused}};
}

std::vector<DownloadQueue::Added> DownloadQueue::enqueue_items(const std::string& kind_text,
                                                               const std::vector<Addition>& additions,
                                                               const Json& options) {
    const DownloadKind kind = known_kind(kind_text);
    if (additions.size() > max_batch)
        throw std::invalid_argument("At most " + std::to_string(max_batch) + " addresses can be added at once.");
    std::vector<Added> results(additions.size());
    std::vector<std::size_t> accepted;  // indexes into additions
    std::vector<Json> fields;
    // Checked before the lock: the checks touch the disk.
    for (std::size_t i = 0; i < additions.size(); ++i) {
        try {
            const DownloadRequest request =
                checked_request(kind, additions[i].url, options, downloader_.cookie_places());
            Json one = new_entry(kind, additions[i].url, request.options, 0);
            if (additions[i].fields.is_object()) one.update(additions[i].fields);
            check_record_size(one);
            fields.push_back(std::move(one));
            accepted.push_back(i);
        } catch (const std::invalid_argument& e) {
            results[i].refusal = e.what();
        }
    }
    std::unique_lock lock(mutex_);
    const std::size_t room = max_entries - std::min(max_entries, items_.size());
    for (std::size_t i = room; i < fields.size(); ++i) results[accepted[i]] = {std::nullopt, queue_full_words(), true};
    if (fields.size() > room) fields.resize(room);
    for (Json& one : fields) one["order"] = _take_order();
    std::vector<std::string> ids;
    try {
        ids = history_.add_many(fields);
    } catch (const std::system_error& e) {
        throw std::invalid_argument(std::string("The downloads could not be added to the history: ") + e.what());
    }
    Changes changes;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        Item item;
        item.kind = kind;
        item.order = fields[i]["order"].get<std::int64_t>();
        item.wants_title = wants_title(kind, fields[i]);
        items_.emplace(ids[i], item);
        by_order_.insert({item.order, ids[i]});
        changes.entries.push_back(ids[i]);
        results[accepted[i]].id = ids[i];
    }
    _send(lock, changes);
    _run_next();
    _look_up_titles();
    return results;
}

// The caller holds mutex_; two threads could otherwise take the same number.
std::int64_t DownloadQueue::_take_order() { return next_order_++; }

// Running entries included, so that an entry moved to the top stays ahead
// of one that runs now and waits again after a restart.
std::int64_t DownloadQueue::_lowest_order() const {
    std::int64_t lowest = next_order_;
    for (const auto& [id, item] : items_) lowest = std::min(lowest, item.order);
    return lowest;
}

// ---- Reading ------------------------------------------------------------------

Json DownloadQueue::_summary() const {
    // Called with mutex_ held. Running entries are not in by_order_, so whatever is not queued
    // here is paused.
    std::size_t queued = 0;
    std::size_t paused = 0;
    for (const auto& [order, id] : by_order_) {
        if (items_.at(id).state == State::queued) ++queued;
        else ++paused;
    }
    return {{"limit", limit_}, {"running", running_}, {"queued", queued}, {"paused", paused}};
}

Json DownloadQueue::list() const {
    std::lock_guard lock(mutex_);
    Json result = _summary();
    std::vector<std::pair<std::int64_t, std::string>> running;
    for (const auto& [id, item] : items_)
        if (item.state == State::running) running.push_back({item.order, id});
    // items_ is not in queue order, so the running entries are sorted by their order number and
    // listed ahead of the waiting ones.
    std::sort(running.begin(), running.end());
    Json entries = Json::array();
    auto add = [&](const std::string& id) {
        // An entry that the history no longer has is left out, so the list can be shorter than the
        // counts in the summary suggest.
        if (std::optional<Json> entry = history_.entry(id)) entries.push_back(std::move(*entry));
    };
    for (const auto& [order, id] : running) add(id);
    for (const auto& [order, id] : by_order_) add(id);
    result["entries"] = std::move(entries);
    return result;
}

int DownloadQueue::limit() const {
    std::lock_guard lock(mutex_);
    return limit_;
}

// ---- Running --------------------------------------------------------------------

bool DownloadQueue::_fixed_job_busy(const std::string& job) {
    // Both looks are needed. An entry claimed earlier in the same _run_next() pass is not yet
    // registered with the downloader, and a tab's own job is not in items_. With two image entries
    // queued and a limit of 3, the first is claimed and the second stays waiting.
    for (const auto& [id, item] : items_)
        if (item.state == State::running && item.job == job) return true;
    return downloader_.is_registered(job);
}

void DownloadQueue::_run_next() {
    std::vector<Start> starts;
    std::vector<std::pair<std::string, Json>> writes;
    Changes changes;
    std::unique_lock lock(mutex_);
    if (!started_ || stopping_) return;
    for (auto next = by_order_.begin(); next != by_order_.end() && running_ < static_cast<std::size_t>(limit_);) {
        const std::string id = next->second;
        Item& item = items_.at(id);
        std::string job = fixed_job(item.kind);
        if (item.state != State::queued || (!job.empty() && _fixed_job_busy(job))) {
            ++next;
            continue;
        }
        next = by_order_.erase(next);
        std::optional<Json> entry = history_.entry(id);
        if (!entry) {
            // Removed from the history by other means (the Downloads panel).
            items_.erase(id);
            changes.removed.push_back(id);
            continue;
        }
        if (job.empty()) job = kind_name(item.kind) + "#" + std::to_string(next_job_number_++);
        item.state = State::running;
        item.job = job;
        item.after_end = AfterEnd::ended;
        item.starting = true;
        item.cancel_sent = false;
        item.run = next_run_++;
        ++running_;
        writes.push_back({id,
                          {{"status", "running"}, {"job", job}, {"ended", nullptr}, {"report", nullptr},
                           {"paused_at_exit", nullptr}}});
        starts.push_back(
            {id, job, item.run, item.kind, entry->value("address", Json()), entry->value("options", Json::object())});
        changes.entries.push_back(id);
    }
    _write(writes);
    _send(lock, changes);
    for (const Start& start : starts) _start(start);
}

// Runs without the lock. A failure does not reach the caller of _run_next(): it becomes the
// entry's own error, or a return to the waiting entries when the job id is taken.
void DownloadQueue::_start(const Start& start) {
    try {
        if (!start.address.is_string()) throw std::invalid_argument("The entry has no address.");
        const DownloadRequest request = read_request(start.kind, start.address.get<std::string>(), start.options);
        if (start.kind == DownloadKind::profile) {
            downloader_.start_profile_scrape(start.job, request, start.id);
        } else {
            downloader_.start_download(start.job, request, start.id);
        }
    } catch (const JobIdTaken&) {
        // A tab's job took the fixed id after _run_next() looked: its end
        // runs _run_next() again.
        _wait_for_job_id(start);
        return;
    } catch (const std::exception& e) {
        _failed_to_start(start.id, e.what());
        return;
    }
    // A pause or removal that came while the start ran is carried out now
    // that a cancel reaches the job.
    bool cancel = false;
    {
        std::lock_guard lock(mutex_);
        auto found = items_.find(start.id);
        // The job may already have ended, and a retry may have claimed the entry again. If this
        // was run 4 and the entry is now in run 5, its starting flag belongs to the other call and
        // must be left alone.
        if (found == items_.end() || found->second.state != State::running || found->second.run != start.run) return;
        Item& item = found->second;
        item.starting = false;
        // A pause followed by a resume during the start leaves after_end at queued, so the job is
        // still cancelled and the entry then waits for a new run.
        cancel = item.after_end != AfterEnd::ended && !item.cancel_sent;
        if (cancel) item.cancel_sent = true;
    }
    if (cancel) downloader_.cancel_download(start.job);
}

void DownloadQueue::_wait_for_job_id(const Start& start) {
    {
        std::unique_lock lock(mutex_);
        auto found = items_.find(start.id);
        if (found == items_.end() || found->second.state != State::running || found->second.run != start.run) return;
        Item& item = found->second;
        // The place counted by _run_next() is given back, since no job came of it.
        --running_;
        Changes changes;
        if (item.after_end == AfterEnd::removed) {
            // Removed while its start was refused: it never ran, so it goes
            // as a waiting entry goes.
            items_.erase(found);
            try {
                history_.remove(start.id);
            } catch (const std::exception&) {
                // Gone from memory all the same; see _write().
            }
            changes.removed.push_back(start.id);
        } else {
            // A pause while the start ran is kept; anything else waits its turn.
            item.state = item.after_end == AfterEnd::paused ? State::paused : State::queued;
            // The order number is unchanged, so the entry returns to its old place.
            by_order_.insert({item.order, start.id});
            _write({{start.id, {{"status", item.state == State::paused ? "paused" : "queued"}}}});
            changes.entries.push_back(start.id);
        }
        _check_dry(changes);
        _send(lock, changes);
    }
    // The job that held the id may have ended while this one was refused.
    _run_next();
}

void DownloadQueue::_failed_to_start(const std::string& id, const std::string& words) {
    std::unique_lock lock(mutex_);
    auto found = items_.find(id);
    if (found == items_.end() || found->second.state != State::running) return;
    items_.erase(found);
    --running_;
    ++failed_;
    // In _on_job_end() the job has recorded its own outcome; here the queue writes it. An error
    // "The entry has no address." gives the words "Failed: The entry has no address."
    _write({{id,
             {{"status", "error"},
              {"ended", History::now_ms()},
              {"report", {{"status", "error"}, {"outcome", "failed"}, {"words", "Failed: " + words}, {"error", words}}}}}});
    Changes changes;
    changes.entries.push_back(id);
    _check_dry(changes);
    _send(lock, changes);
    // This may lead back here through _start(), but each failed entry has left the queue, so the
    // chain ends when no startable entry is left.
    _run_next();
}

void DownloadQueue::_on_job_end(const JobEnd& end) {
    std::unique_lock lock(mutex_);
    auto found = end.entry ? items_.find(*end.entry) : items_.end();
    // The job id must match as well as the entry, so that the end of some other job does not
    // settle the current run.
    if (found == items_.end() || found->second.state != State::running || found->second.job != end.job_id) {
        // Another job (a tab's own) ended: it may have held a fixed job id.
        lock.unlock();
        _run_next();
        return;
    }
    const std::string id = found->first;
    Item& item = found->second;
    // The place is free whatever becomes of the entry, and _check_dry() below depends on the new
    // count.
    --running_;
    Changes changes;
    changes.entries.push_back(id);
    switch (item.after_end) {
    case AfterEnd::paused:
    case AfterEnd::queued:
        item.state = item.after_end == AfterEnd::paused ? State::paused : State::queued;
        by_order_.insert({item.order, id});
        // The cancelled run's end and report give way to the wait.
        _write({{id,
                 {{"status", item.state == State::paused ? "paused" : "queued"},
                  {"ended", nullptr},
                  {"report", nullptr}}}});
        break;
    case AfterEnd::removed:
        // It stays in the history as the job recorded it: cancelled.
        items_.erase(found);
        // A removed run counts as cancelled whatever status its job ended with.
        ++cancelled_;
        break;
    case AfterEnd::ended:
        items_.erase(found);
        // The status is looked at first: a job that finished although a cancel was requested
        // counts as saved.
        if (end.status == JobStatus::finished) ++saved_;
        else if (end.cancel_requested) ++cancelled_;
        else ++failed_;
        break;
    }
    _check_dry(changes);
    _send(lock, changes);
    _run_next();
}

void DownloadQueue::_check_dry(Changes& changes) {
    // Called with mutex_ held, after the entry's state has changed and before _send(). The queue
    // is dry when nothing runs, nothing is queued and at least one run has ended since the last
    // announcement. Paused entries do not delay it: 3 saved, 1 failed and 1 paused announces 3 and
    // 1. The counts then go back to zero for the next batch.
    if (running_ > 0 || stopping_ || saved_ + failed_ + cancelled_ == 0) return;
    for (const auto& [order, id] : by_order_)
        if (items_.at(id).state == State::queued) return;
    changes.finished = true;
    changes.finished_counts = {{"saved", saved_}, {"failed", failed_}, {"cancelled", cancelled_}};
    saved_ = failed_ = cancelled_ = 0;
}

// ---- The user's word --------------------------------------------------------------

DownloadQueue::Item& DownloadQueue::_item(const std::string& id) {
    // The caller holds mutex_, and the reference lasts until the entry is erased from items_.
    auto found = items_.find(id);
    if (found == items_.end()) throw std::invalid_argument(not_in_queue);
    return found->second;
}

void DownloadQueue::_set_state(const std::string& id, Item& item, State state,
                               std::vector<std::pair<std::string, Json>>& writes) {
    item.state = state;
    writes.push_back({id, {{"status", state == State::paused ? "paused" : "queued"}, {"paused_at_exit", nullptr}}});
}

void DownloadQueue::_pause_locked(const std::string& id, Item& item, std::vector<std::pair<std::string, Json>>& writes,
                                  std::vector<std::string>& to_cancel) {
    // A queued entry is paused at once. A running one is marked, and becomes paused when its job
    // ends; it adds no write, so the page hears of the pause then. One already paused or being
    // removed is left as it is.
    if (item.state == State::queued) return _set_state(id, item, State::paused, writes);
    if (item.state != State::running || item.after_end == AfterEnd::removed) return;
    item.after_end = AfterEnd::paused;
    // While the start call runs, the starter cancels once it returns.
    if (item.starting || item.cancel_sent) return;
    item.cancel_sent = true;
    to_cancel.push_back(item.job);
}

void DownloadQueue::pause(const std::string& id) {
    std::vector<std::pair<std::string, Json>> writes;
    std::vector<std::string> to_cancel;
    {
        std::unique_lock lock(mutex_);
        _pause_locked(id, _item(id), writes, to_cancel);
        _write(writes);
        Changes changes;
        if (!writes.empty()) changes.entries.push_back(id);
        _send(lock, changes);
    }
    // Sent without the lock, because the job's end takes the same mutex in _on_job_end().
    for (const std::string& job : to_cancel) downloader_.cancel_download(job);
}

void DownloadQueue::pause_all() {
    std::vector<std::pair<std::string, Json>> writes;
    std::vector<std::string> to_cancel;
    std::unique_lock lock(mutex_);
    // All entries are paused under one lock before any cancel goes out. Otherwise the end of the
    // first cancelled job would free a place and _run_next() would start an entry about to be
    // paused.
    for (auto& [id, item] : items_) _pause_locked(id, item, writes, to_cancel);
    _write(writes);
    Changes changes;
    for (const auto& [id, fields] : writes) changes.entries.push_back(id);
    _send(lock, changes);
    for (const std::string& job : to_cancel) downloader_.cancel_download(job);
}

void DownloadQueue::resume(const std::string& id) {
    {
        std::unique_lock lock(mutex_);
        Item& item = _item(id);
        std::vector<std::pair<std::string, Json>> writes;
        if (item.state == State::paused) _set_state(id, item, State::queued, writes);
        if (item.state == State::running && item.after_end == AfterEnd::removed)
            throw std::invalid_argument("This download is being removed from the queue.");
        // The pause cannot be called back once its cancel is on the way, so the entry is set to
        // queue again when the job ends.
        if (item.state == State::running && item.after_end == AfterEnd::paused) item.after_end = AfterEnd::queued;
        _write(writes);
        Changes changes;
        if (!writes.empty()) changes.entries.push_back(id);
        _send(lock, changes);
    }
    _run_next();
}

void DownloadQueue::resume_all() {
    {
        std::unique_lock lock(mutex_);
        std::vector<std::pair<std::string, Json>> writes;
        for (auto& [id, item] : items_) {
            if (item.state == State::paused) _set_state(id, item, State::queued, writes);
            if (item.state == State::running && item.after_end == AfterEnd::paused) item.after_end = AfterEnd::queued;
        }
        _write(writes);
        Changes changes;
        for (const auto& [id, fields] : writes) changes.entries.push_back(id);
        _send(lock, changes);
    }
    _run_next();
}

void DownloadQueue::retry(const std::string& id) {
    {
        std::unique_lock lock(mutex_);
        if (items_.contains(id)) throw std::invalid_argument("This download is still in the queue.");
        const std::optional<Json> entry = history_.entry(id);
        if (!entry) throw std::invalid_argument("This download is no longer in the history.");
        const Json status = entry->value("status", Json());
        if (!status.is_string() || !is_retryable(status.get<std::string>()))
            throw std::invalid_argument("Only a download that did not finish can be tried again.");
        const Json kind_text = entry->value("kind", Json());
        const std::optional<DownloadKind> kind =
            kind_text.is_string() ? kind_from_name(kind_text.get<std::string>()) : std::nullopt;
        if (!kind || !entry->value("address", Json()).is_string())
            throw std::invalid_argument("This download cannot be tried again: its record is incomplete.");
        if (items_.size() >= max_entries) throw std::invalid_argument(queue_full_words());
        Item item;
        item.kind = *kind;
        item.order = _take_order();
        item.wants_title = wants_title(*kind, *entry);
        _write({{id,
                 {{"status", "queued"}, {"queued", true}, {"order", item.order}, {"job", nullptr}, {"ended", nullptr},
                  {"report", nullptr}}}});
        items_.emplace(id, item);
        by_order_.insert({item.order, id});
        Changes changes;
        changes.entries.push_back(id);
        _send(lock, changes);
    }
    _run_next();
    _look_up_titles();
}

void DownloadQueue::remove(const std::string& id) {
    std::string to_cancel;
    {
        std::unique_lock lock(mutex_);
        Item& item = _item(id);
        Changes changes;
        if (item.state == State::running) {
            if (item.after_end == AfterEnd::removed) return;
            // A running entry is marked here, and _on_job_end() takes it out. The changes stay
            // empty, so _send() below just releases the lock.
            item.after_end = AfterEnd::removed;
            if (!item.starting && !item.cancel_sent) {
                item.cancel_sent = true;
                to_cancel = item.job;
            }
        } else {
            // This must come before the erase from items_, which destroys the item whose order is
            // read here.
            by_order_.erase({item.order, id});
            items_.erase(id);
            try {
                history_.remove(id);
            } catch (const std::exception&) {
                // Gone from memory all the same; see _write().
            }
            changes.removed.push_back(id);
            // Removing the last queued entry can make the queue dry, for example an image that was
            // waiting for a tab's job.
            _check_dry(changes);
        }
        _send(lock, changes);
    }
    if (!to_cancel.empty()) downloader_.cancel_download(to_cancel);
}

void DownloadQueue::move(const std::string& id, int delta) {
    if (delta != -1 && delta != 1) throw std::invalid_argument("A download moves one place up (-1) or down (+1).");
    std::unique_lock lock(mutex_);
    Item& item = _item(id);
    if (item.state == State::running) throw std::invalid_argument("A running download cannot be moved.");
    auto here = by_order_.find({item.order, id});
    if (delta < 0 && here == by_order_.begin()) return;
    auto there = delta < 0 ? std::prev(here) : std::next(here);
    if (there == by_order_.end()) return;
    // A copy, because the erase below destroys the element it comes from.
    const std::string other_id = there->second;
    Item& other = items_.at(other_id);
    // The order is part of the set's key and cannot be changed in place, so both entries are taken
    // out, swap numbers and go back in. Moving an entry with order 7 above one with order 4 gives
    // them 4 and 7, and no other record changes.
    by_order_.erase(here);
    by_order_.erase({other.order, other_id});
    std::swap(item.order, other.order);
    by_order_.insert({item.order, id});
    by_order_.insert({other.order, other_id});
    _write({{id, {{"order", item.order}}}, {other_id, {{"order", other.order}}}});
    Changes changes;
    changes.entries = {id, other_id};
    _send(lock, changes);
}

void DownloadQueue::move_to(const std::string& id, End end) {
    std::unique_lock lock(mutex_);
    Item& item = _item(id);
    if (item.state == State::running) throw std::invalid_argument("A running download cannot be moved.");
    const std::string& first_id = by_order_.begin()->second;
    const std::string& last_id = by_order_.rbegin()->second;
    if ((end == End::top && first_id == id) || (end == End::bottom && last_id == id)) return;
    by_order_.erase({item.order, id});
    item.order = end == End::top ? _lowest_order() - 1 : _take_order();
    by_order_.insert({item.order, id});
    _write({{id, {{"order", item.order}}}});
    Changes changes;
    changes.entries = {id};
    _send(lock, changes);
}

void DownloadQueue::set_limit(int limit) {
    if (limit < 1 || limit > highest_limit)
        throw std::invalid_argument("The number of downloads at once must be a whole number from 1 to 10.");
    // Saved first, so that an exception from the settings leaves the limit in force unchanged.
    if (settings_) settings_->save_setting("queue", "limit", limit);
    {
        std::unique_lock lock(mutex_);
        // A lower limit does not stop running downloads: going from 5 to 2 with 4 running, the
        // next one starts when 1 is left.
        limit_ = limit;
        Changes changes;
        // No entry has changed, so without this flag _send() would have nothing to tell.
        changes.summary = true;
        _send(lock, changes);
    }
    _run_next();
}

// ---- Recording and telling ------------------------------------------------------------

void DownloadQueue::_write(const std::vector<std::pair<std::string, Json>>& writes) {
    if (writes.empty()) return;
    try {
        history_.update_many(writes);
    } catch (const std::exception&) {
        // The history keeps the change in memory and its journal whole; a
        // journal that cannot be written is told in the log when loaded.
    }
}

void DownloadQueue::_send(std::unique_lock<std::mutex>& lock, const Changes& changes) {
    // The lock is released on both paths, so callers must not touch the shared state afterwards.
    const bool nothing = changes.entries.empty() && changes.removed.empty() && !changes.finished && !changes.summary;
    if (stopping_ || nothing) {
        lock.unlock();
        return;
    }
    const Json summary = _summary();
    Json entries = Json::array();
    for (const std::string& id : changes.entries) {
        std::optional<Json> entry = history_.entry(id);
        // An entry that has gone from the history is reported as removed, so that the page drops
        // it.
        entries.push_back(entry ? std::move(*entry) : Json{{"id", id}, {"removed", true}});
    }
    for (const std::string& id : changes.removed) entries.push_back({{"id", id}, {"removed", true}});
    // Taken before mutex_ is released, so that messages from different threads go out in the order
    // in which the changes were made.
    std::lock_guard sending(send_mutex_);
    lock.unlock();
    try {
        // A large batch (a pasted list) goes in parts: the page takes one
        // message in one task, and a message of thousands of entries would
        // hold its window up for longer than a frame or two.
        for (std::size_t first = 0; first < entries.size(); first += entries_per_call) {
            // With 600 entries the calls carry 0 to 249, 250 to 499 and 500 to 599, each with the
            // same summary.
            const std::size_t last = std::min(entries.size(), first + entries_per_call);
            front_end_.queue_changed(summary, Json(entries.begin() + static_cast<std::ptrdiff_t>(first),
                                                   entries.begin() + static_cast<std::ptrdiff_t>(last)));
        }
        if (entries.empty() && changes.summary) front_end_.queue_changed(summary, entries);
        // Sent last, so that the page knows how the final entry ended before it hears that the
        // queue is done.
        if (changes.finished) front_end_.queue_finished(changes.finished_counts);
    } catch (const std::exception&) {
        // The window has gone; the history keeps the queue.
    }
}

}  // namespace tessary::engine
