#include "engine/subscriptions/item_archive.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "base/utf8.hpp"

namespace tessary::engine {
namespace {

// A larger file is not read: no real archive comes near it (1,000
// subscriptions of 100,000 items of a few hundred bytes would).
constexpr std::uintmax_t max_file_bytes = 512u << 20;
constexpr std::size_t max_reason_bytes = 1000;

constexpr std::pair<ItemState, const char*> state_names[] = {
    {ItemState::seen, "seen"}, {ItemState::queued, "queued"}, {ItemState::taken, "taken"},
    {ItemState::set_aside, "set_aside"}};

std::string line_of(const std::string& subscription, const std::string& key, const ArchivedItem& item) {
    Json record = {{"s", subscription}, {"k", key}, {"st", item_state_name(item.state)}};
    if (!item.entry.empty()) record["e"] = item.entry;
    if (!item.reason.empty()) record["r"] = item.reason;
    return record.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string item_state_name(ItemState state) {
    for (const auto& [each, name] : state_names)
        if (each == state) return name;
    return "seen";
}

std::optional<ItemState> item_state_from_name(const std::string& name) {
    for (const auto& [each, text] : state_names)
        if (name == text) return each;
    return std::nullopt;
}

ItemArchive::ItemArchive(std::filesystem::path file, bool writable) : file_(std::move(file)), writable_(writable) {
    _load();
}

std::vector<std::string> ItemArchive::load_messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

void ItemArchive::_load() {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file_, error);
    if (error || size == 0) return;  // none yet
    if (size > max_file_bytes) {
        messages_.push_back("The subscriptions' archive " + file_.filename().string() +
                            " is too large to read; every item will count as new once.");
        return;
    }
    std::ifstream in(file_, std::ios::binary);
    in.seekg(-1, std::ios::end);
    torn_ = in.get() != '\n';
    in.clear();
    in.seekg(0);
    std::string line;
    std::size_t lines = 0;
    std::size_t unreadable = 0;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        ++lines;
        const Json record = Json::parse(line, nullptr, false);
        if (record.is_discarded() || !record.is_object()) {
            ++unreadable;
            continue;
        }
        _apply(record);
    }
    if (unreadable > 0)
        messages_.push_back("The subscriptions' archive had " + std::to_string(unreadable) +
                            " line(s) that could not be read; they were passed over.");
    if (writable_ && lines > 2 * _live_items() + 16) {
        try {
            _rewrite();
        } catch (const std::system_error& e) {
            messages_.push_back(std::string("The subscriptions' archive could not be tidied: ") + e.what());
        }
    }
}

void ItemArchive::_apply(const Json& record) {
    const Json subscription = record.value("s", Json());
    if (!subscription.is_string()) return;
    if (record.value("forget", false) == true) {
        subscriptions_.erase(subscription.get<std::string>());
        return;
    }
    const Json key = record.value("k", Json());
    const Json state = record.value("st", Json());
    if (!key.is_string() || !state.is_string() || key.get_ref<const std::string&>().size() > max_key_bytes) return;
    const std::optional<ItemState> known = item_state_from_name(state.get<std::string>());
    if (!known) return;
    ArchivedItem item;
    item.state = *known;
    if (record.value("e", Json()).is_string()) item.entry = record["e"].get<std::string>();
    if (record.value("r", Json()).is_string()) item.reason = utf8::bounded(record["r"].get<std::string>(), max_reason_bytes);
    _set(subscription.get<std::string>(), key.get<std::string>(), item);
}

void ItemArchive::_set(const std::string& subscription, const std::string& key, const ArchivedItem& item) {
    Items& items = subscriptions_[subscription];
    auto count = [&](const ArchivedItem& one, int by) {
        if (one.state == ItemState::queued || one.state == ItemState::taken) items.counts.taken += by;
        if (one.state == ItemState::set_aside) items.counts.set_aside += by;
    };
    if (auto found = items.by_key.find(key); found != items.by_key.end()) {
        count(found->second.second, -1);
        items.by_age.erase(found->second.first);
        items.by_key.erase(found);
    }
    const std::uint64_t age = next_age_++;
    items.by_key.emplace(key, std::make_pair(age, item));
    items.by_age.emplace(age, key);
    count(item, 1);
    while (items.by_key.size() > max_items) {
        const auto oldest = items.by_age.begin();
        count(items.by_key.at(oldest->second).second, -1);
        items.by_key.erase(oldest->second);
        items.by_age.erase(oldest);
    }
}

std::size_t ItemArchive::_live_items() const {
    std::size_t live = 0;
    for (const auto& [id, items] : subscriptions_) live += items.by_key.size();
    return live;
}

std::optional<ArchivedItem> ItemArchive::find(const std::string& subscription, const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto items = subscriptions_.find(subscription);
    if (items == subscriptions_.end()) return std::nullopt;
    const auto found = items->second.by_key.find(key);
    if (found == items->second.by_key.end()) return std::nullopt;
    return found->second.second;
}

void ItemArchive::put(const std::string& subscription, const std::vector<std::pair<std::string, ArchivedItem>>& items) {
    std::lock_guard lock(mutex_);
    std::string lines;
    for (const auto& [key, item] : items) {
        if (key.size() > max_key_bytes) continue;
        ArchivedItem kept = item;
        kept.reason = utf8::bounded(kept.reason, max_reason_bytes);
        _set(subscription, key, kept);
        lines += line_of(subscription, key, kept);
    }
    _append(lines);
}

std::vector<std::pair<std::string, ArchivedItem>> ItemArchive::queued(const std::string& subscription) const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, ArchivedItem>> found;
    const auto items = subscriptions_.find(subscription);
    if (items == subscriptions_.end()) return found;
    for (const auto& [key, aged] : items->second.by_key)
        if (aged.second.state == ItemState::queued) found.emplace_back(key, aged.second);
    return found;
}

void ItemArchive::forget(const std::string& subscription) {
    std::lock_guard lock(mutex_);
    subscriptions_.erase(subscription);
    _append(Json{{"s", subscription}, {"forget", true}}.dump() + "\n");
}

ItemArchive::Counts ItemArchive::counts(const std::string& subscription) const {
    std::lock_guard lock(mutex_);
    const auto items = subscriptions_.find(subscription);
    return items == subscriptions_.end() ? Counts{} : items->second.counts;
}

void ItemArchive::_append(const std::string& lines) {
    if (!writable_ || lines.empty()) return;
    try {
        if (!journal_) journal_ = std::make_unique<platform::OutputFile>(file_, platform::OutputFile::Mode::append);
        journal_->write(torn_ ? "\n" + lines : lines);
        journal_->flush_to_disk();
        torn_ = false;
    } catch (const std::system_error&) {
        // Opened again for the next change: a file whose write failed may
        // hold a torn line, which the next line must not run into.
        journal_.reset();
        torn_ = true;
        throw;
    }
}

void ItemArchive::_rewrite() {
    journal_.reset();
    torn_ = false;
    platform::write_file_atomically(file_, [this](platform::OutputFile& out) {
        for (const auto& [subscription, items] : subscriptions_)
            for (const auto& [age, key] : items.by_age) out.write(line_of(subscription, key, items.by_key.at(key).second));
    });
}

}  // namespace tessary::engine
