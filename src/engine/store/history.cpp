#include "engine/store/history.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "platform/utf8_path.hpp"

namespace tessary::engine {
namespace fs = std::filesystem;

namespace {

// One journal line: the record in compact JSON (any invalid UTF-8 replaced)
// and its line end.
std::string journal_line(const Json& record) {
    return record.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Reads the id of a line as History writes it, {"id":"<id>",...} with an id
// free of escapes, without parsing the rest; false for any other line.
// `removal` is set for {"id":"<id>","removed":true}; a line that mentions
// "removed" otherwise is left to the parser.
bool glance_at_record(std::string_view line, std::string& id, bool& removal) {
    static constexpr std::string_view prefix = "{\"id\":\"";
    if (line.substr(0, prefix.size()) != prefix || line.back() != '}') return false;
    const std::size_t close = line.find('"', prefix.size());
    if (close == std::string_view::npos) return false;
    const std::string_view value = line.substr(prefix.size(), close - prefix.size());
    const std::string_view rest = line.substr(close + 1);
    if (value.find('\\') != std::string_view::npos || (rest.front() != ',' && rest.front() != '}')) return false;
    removal = rest == ",\"removed\":true}";
    if (!removal && rest.find("\"removed\"") != std::string_view::npos) return false;
    id = value;
    return true;
}

bool is_removal(const Json& record) {
    auto removed = record.find("removed");
    return removed != record.end() && removed->is_boolean() && removed->get<bool>();
}

// "<file><suffix>" beside `file`. Appended to the path itself, since a
// narrow string of the path is not UTF-8 on Windows.
fs::path sibling(const fs::path& file, const std::string& suffix) {
    fs::path result = file;
    result += platform::path_from_utf8(suffix);
    return result;
}

// The file's first `size` bytes (fewer when it is shorter); nullopt when it
// cannot be read. The file is closed again on return: Windows refuses to
// replace or rename a file that is open, and the journal may be rewritten or
// set aside right after it is read.
std::optional<std::string> read_file(const fs::path& file, std::uintmax_t size) {
    std::string bytes(size, '\0');
    std::ifstream in(file, std::ios::binary);
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (!in && !in.eof()) return std::nullopt;
    return bytes;
}

std::string utc_stamp() {
    using namespace std::chrono;
    const auto now = floor<seconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss time{now - day};
    std::ostringstream stamp;
    stamp << std::setfill('0') << std::setw(4) << int(date.year()) << std::setw(2) << unsigned(date.month())
          << std::setw(2) << unsigned(date.day()) << '-' << std::setw(2) << time.hours().count() << std::setw(2)
          << time.minutes().count() << std::setw(2) << time.seconds().count();
    return stamp.str();
}

}  // namespace

History::History(fs::path file, std::string what)
    : file_(std::move(file)), what_(std::move(what)), random_(std::random_device{}()) {
    std::lock_guard lock(mutex_);
    try {
        fs::create_directories(file_.parent_path().empty() ? fs::path(".") : file_.parent_path());
        lock_ = platform::FileLock::try_lock(sibling(file_, ".lock"));
        if (!lock_)
            messages_.push_back("Another copy of the program keeps the " + what_ + "; this copy's changes are not recorded in it.");
    } catch (const std::exception& e) {
        messages_.push_back("The " + what_ + " cannot be written: " + std::string(e.what()));
    }
    _load();
}

std::int64_t History::now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::vector<std::string> History::load_messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

bool History::is_recorded_here() const {
    std::lock_guard lock(mutex_);
    return lock_ != nullptr;
}

// ---- Loading ------------------------------------------------------------------

void History::_load() {
    std::error_code error;
    const fs::file_status status = fs::status(file_, error);
    if (!fs::exists(status)) {
        if (lock_) _open_for_append();
        return;
    }
    if (!fs::is_regular_file(status)) {
        _set_aside("it is not a file");
        return;
    }
    const std::uintmax_t size = fs::file_size(file_, error);
    if (error || size > max_file_bytes) {
        _set_aside(error ? error.message() : "it is larger than any " + what_);
        return;
    }
    const std::optional<std::string> read = read_file(file_, size);
    if (!read) {
        messages_.push_back("The " + what_ + " " + platform::utf8_from_path(file_) +
                            " could not be read; downloads are not recorded in it this time.");
        lock_.reset();  // never written over unread
        return;
    }
    const std::string& bytes = *read;

    // A line as this program writes it is only glanced at in the first scan;
    // should one of those turn out not to parse, the journal is scanned again
    // parsing every line, so that the older records of its entry are kept.
    Scan scan = _scan(bytes, false);
    if (scan.glanced_line_bad) scan = _scan(bytes, true);
    if (!scan.unreadable.empty() && scan.records == 0) {
        // Nothing in it is a record: not a journal at all.
        _set_aside("line " + std::to_string(scan.unreadable.front().number) + " is not a history record");
        return;
    }
    for (auto& [id, entry] : scan.entries) {
        by_id_[id] = entry.first;
        waiting_ += entry.second.waiting;
        entries_.emplace(entry.first, std::move(entry.second));
    }
    next_key_ = scan.next_key;
    file_bytes_ = scan.torn ? bytes.rfind('\n') + 1 : bytes.size();  // npos + 1 == 0: no whole line
    _keep_newest();

    bool rewrite = scan.torn;
    if (!scan.unreadable.empty()) rewrite = _keep_unreadable_lines(scan.unreadable) || rewrite;
    if (!lock_) return;
    std::uintmax_t live_bytes = 0;
    for (const auto& [key, entry] : entries_) live_bytes += entry.line_bytes;
    if (rewrite || file_bytes_ > 2 * live_bytes) {
        _rewrite();
    } else {
        _open_for_append();
    }
}

// Pass 1: which line is each entry's newest. A line as this program writes
// it ({"id":"...",...}) is only glanced at here unless `parse_all`; any other
// line is parsed whole. Pass 2 parses the newest line of each live entry
// only, which halves the work for a journal holding a start and an end
// record per job, and of those only the entries the load keeps. A whole
// line that is no record is listed and passed over: it costs that line
// only. A torn last line (the program ended while writing it) is dropped
// without a word; it never held a whole record.
History::Scan History::_scan(const std::string& bytes, bool parse_all) {
    struct Newest {
        std::uint64_t key = 0;  // order of creation
        std::string_view line;
        std::size_t line_bytes = 0;
        std::size_t line_number = 0;
        std::optional<Json> record;  // when pass 1 parsed it already
    };
    Scan scan;
    std::unordered_map<std::string, Newest> newest;
    std::size_t line_number = 0;
    std::size_t start = 0;
    while (start < bytes.size()) {
        ++line_number;
        const std::size_t newline = bytes.find('\n', start);
        const bool whole = newline != std::string::npos;
        const std::size_t end = whole ? newline : bytes.size();
        const std::string_view raw(bytes.data() + start, end - start);
        std::string_view line = raw;
        const std::size_t line_bytes = end - start + 1;
        start = end + 1;
        if (!whole) scan.torn = true;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find_first_not_of(" \t") == std::string_view::npos) continue;

        std::string id;
        bool removal = false;
        std::optional<Json> parsed;
        // A torn line may look whole at a glance: it is always parsed.
        if (parse_all || !whole || !glance_at_record(line, id, removal)) {
            Json record = Json::parse(line, nullptr, false);
            if (record.is_discarded() || !record.is_object()) {
                if (whole) scan.unreadable.push_back({line_number, raw});
                continue;
            }
            auto found = record.find("id");
            ++scan.records;
            if (found == record.end() || !found->is_string()) continue;  // no entry of ours: left out
            id = found->get<std::string>();
            removal = is_removal(record);
            parsed = std::move(record);
        } else {
            ++scan.records;
        }
        if (removal) {
            newest.erase(id);
            continue;
        }
        auto [slot, added] = newest.try_emplace(std::move(id));
        if (added) slot->second.key = scan.next_key++;
        slot->second.line = line;
        slot->second.line_bytes = line_bytes;
        slot->second.line_number = line_number;
        slot->second.record = std::move(parsed);
    }
    // Newest first, so that the entries older than the newest max_entries
    // that do not wait in the queue, which the load drops (_keep_newest),
    // are not parsed: only those that may wait, which are kept whatever
    // their age. A line that never names "queued" (nor escapes a character,
    // as a name could) waits in no queue.
    std::vector<std::pair<const std::string, Newest>*> newest_first;
    newest_first.reserve(newest.size());
    for (auto& slot : newest) newest_first.push_back(&slot);
    std::sort(newest_first.begin(), newest_first.end(),
              [](const auto* a, const auto* b) { return a->second.key > b->second.key; });
    std::size_t kept_not_waiting = 0;
    for (auto* newest_slot : newest_first) {
        const std::string& id = newest_slot->first;
        Newest& slot = newest_slot->second;
        const bool parsed = slot.record.has_value();
        const bool past_the_kept = kept_not_waiting >= max_entries;
        if (past_the_kept && !parsed && slot.line.find("\"queued\"") == std::string_view::npos &&
            slot.line.find('\\') == std::string_view::npos)
            continue;
        Json record = parsed ? std::move(*slot.record) : Json::parse(slot.line, nullptr, false);
        if (record.is_discarded() || !record.is_object()) {
            scan.glanced_line_bad = true;
            return scan;
        }
        const bool waiting = waits_in_queue(record);
        if (past_the_kept && !waiting) continue;
        if (!waiting) ++kept_not_waiting;
        // A line this program wrote is kept as it is; any other in the form
        // it would write.
        std::string line = parsed ? journal_line(record) : std::string(slot.line);
        if (parsed) line.pop_back();
        scan.entries.emplace_back(id, std::make_pair(slot.key, _make_entry(id, record, std::move(line), slot.line_bytes)));
    }
    return scan;
}

// Copies the lines that are no record to "<name>.bad-lines-<time>" beside
// the journal, so that the rewrite which drops them loses nothing, and says
// so. Returns whether the journal may be rewritten without them.
bool History::_keep_unreadable_lines(const std::vector<UnreadableLine>& lines) {
    const std::string name = platform::utf8_from_path(file_);
    std::string numbers;
    for (std::size_t i = 0; i < lines.size() && i < 5; ++i)
        numbers += (i == 0 ? "" : ", ") + std::to_string(lines[i].number);
    if (lines.size() > 5) numbers += ", ...";
    const std::string count = lines.size() == 1 ? "1 line" : std::to_string(lines.size()) + " lines";
    const std::string found = "The " + what_ + " " + name + " had " + count + " that could not be read (line" +
                              (lines.size() == 1 ? " " : "s ") + numbers + ")";
    if (!lock_) {
        messages_.push_back(found + "; they were passed over and every other entry was read.");
        return false;
    }
    const fs::path copy = _unused_sibling(".bad-lines-" + utc_stamp());
    try {
        std::string bytes;
        for (const UnreadableLine& line : lines) {
            bytes += line.text;
            bytes += '\n';
        }
        platform::write_file_atomically(copy, bytes);
    } catch (const std::exception& e) {
        messages_.push_back(found + "; every other entry was read. They stay in the journal, since they could not be "
                                    "copied aside: " + std::string(e.what()));
        return false;
    }
    messages_.push_back(found + ". " + (lines.size() == 1 ? "It was" : "They were") + " kept in " +
                        platform::utf8_from_path(copy.filename()) + " and every other entry was kept.");
    return true;
}

// "<name><suffix>" beside the journal, or with "-N" after it when that is
// taken.
fs::path History::_unused_sibling(const std::string& suffix) const {
    const std::string base = platform::utf8_from_path(file_.filename()) + suffix;
    fs::path path = file_.parent_path() / platform::path_from_utf8(base);
    for (int n = 1; fs::exists(path) && n < 100; ++n)
        path = file_.parent_path() / platform::path_from_utf8(base + "-" + std::to_string(n));
    return path;
}

// Moves an unreadable file out of the way, so it is neither lost nor
// overwritten, and starts a new journal.
void History::_set_aside(const std::string& reason) {
    if (!lock_) {
        messages_.push_back("The " + what_ + " " + platform::utf8_from_path(file_) + " could not be read (" +
                            reason + ").");
        return;
    }
    const fs::path aside = _unused_sibling(".bad-" + utc_stamp());
    std::error_code error;
    fs::rename(file_, aside, error);
    if (error) {
        messages_.push_back("The " + what_ + " " + platform::utf8_from_path(file_) + " could not be read (" + reason +
                            ") nor set aside (" + error.message() +
                            "); downloads are not recorded in it until it is moved away.");
        lock_.reset();  // never written over unread
        return;
    }
    messages_.push_back("The " + what_ + " " + platform::utf8_from_path(file_) + " could not be read (" + reason +
                        "). It was kept as " + platform::utf8_from_path(aside.filename()) + " and a new history started.");
    file_bytes_ = 0;
    _open_for_append();
}

// Writes the live entries to a new file and renames it over the journal, so
// the journal is always the old file or the new one, whole.
void History::_rewrite() {
    try {
        journal_.reset();
        std::uintmax_t bytes = 0;
        platform::write_file_atomically(file_, [&](platform::OutputFile& out) {
            for (const auto& [key, entry] : entries_) {
                out.write(entry.record);
                out.write("\n");
                bytes += entry.record.size() + 1;
            }
        });
        file_bytes_ = bytes;
    } catch (const std::exception& e) {
        messages_.push_back("The " + what_ + " could not be rewritten: " + std::string(e.what()));
    }
    _open_for_append();
}

void History::_open_for_append() {
    if (!lock_) return;
    try {
        journal_.reset();
        fs::create_directories(file_.parent_path().empty() ? fs::path(".") : file_.parent_path());
        // Whatever follows the last whole line (a record cut short by a
        // kill or a full disk) goes, so the next record starts a line.
        std::error_code error;
        if (fs::exists(file_, error) && fs::file_size(file_) != file_bytes_) fs::resize_file(file_, file_bytes_);
        journal_ = std::make_unique<platform::OutputFile>(file_, platform::OutputFile::Mode::append);
    } catch (const std::exception& e) {
        messages_.push_back("The " + what_ + " cannot be written: " + std::string(e.what()));
    }
}

// The queue's waiting entries are passed over: they are the user's list of
// downloads to come, not a record of the past.
void History::_keep_newest() {
    for (auto entry = entries_.begin(); entry != entries_.end() && entries_.size() - waiting_ > max_entries;) {
        if (entry->second.waiting) {
            ++entry;
            continue;
        }
        by_id_.erase(entry->second.id);
        entry = entries_.erase(entry);
    }
}

bool History::waits_in_queue(const Json& record) {
    auto queued = record.find("queued");
    if (queued == record.end() || *queued != true) return false;
    auto status = record.find("status");
    return status != record.end() && (*status == "queued" || *status == "paused" || *status == "running");
}

History::Entry History::_make_entry(const std::string& id, const Json& record, std::string line,
                                    std::size_t line_bytes) {
    auto field = [&record](const char* name) {
        auto found = record.find(name);
        return found == record.end() ? Json() : *found;
    };
    const bool waiting = waits_in_queue(record);
    const std::string download = Json::array({field("kind"), field("address"), field("options")})
                                     .dump(-1, ' ', false, Json::error_handler_t::replace);
    return {id, std::move(line), line_bytes, waiting, !waiting && field("status") != "running",
            std::hash<std::string>{}(download)};
}

Json History::_parsed(const Entry& entry) {
    Json record = Json::parse(entry.record, nullptr, false);
    // Every line kept was parsed once; this only guards against the impossible.
    return record.is_object() ? record : Json{{"id", entry.id}};
}

// ---- Changes ------------------------------------------------------------------

void History::_append(const std::string& line) {
    if (!lock_) return;  // load_messages() has said why
    if (!journal_) _open_for_append();
    if (!journal_)
        throw std::system_error(std::make_error_code(std::errc::io_error),
                                "the " + what_ + " " + platform::utf8_from_path(file_) + " cannot be written");
    try {
        journal_->write(line);
        journal_->flush_to_disk();
        file_bytes_ += line.size();
    } catch (const std::system_error&) {
        // Part of the line may have reached the file: reopening cuts it off.
        _open_for_append();
        throw;
    }
}

std::string History::_add_locked(const Json& fields, std::string& lines) {
    if (!fields.is_object()) throw std::invalid_argument("a history entry must be a JSON object");
    Json record = Json::object();
    record["id"] = _new_id();
    for (const auto& [key, value] : fields.items())
        if (key != "id") record[key] = value;
    std::string line = journal_line(record);
    if (line.size() > max_record_bytes) throw std::length_error("the history entry is too large to keep");
    const std::string id = record["id"];
    by_id_[id] = next_key_;
    lines += line;
    const std::size_t line_bytes = line.size();
    line.pop_back();
    Entry entry = _make_entry(id, record, std::move(line), line_bytes);
    waiting_ += entry.waiting;
    entries_.emplace(next_key_++, std::move(entry));
    return id;
}

void History::_forget_locked(const std::string& id) {
    auto known = by_id_.find(id);
    waiting_ -= entries_.at(known->second).waiting;
    entries_.erase(known->second);
    by_id_.erase(known);
}

std::string History::add(const Json& fields) {
    std::lock_guard lock(mutex_);
    std::string line;
    const std::string id = _add_locked(fields, line);
    _keep_newest();
    _append(line);
    return id;
}

std::vector<std::string> History::add_many(const std::vector<Json>& fields) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> ids;
    std::string lines;
    try {
        for (const Json& one : fields) ids.push_back(_add_locked(one, lines));
        if (!lines.empty()) _append(lines);
    } catch (...) {
        // All or nothing: the entries added so far go again. Older entries
        // are dropped for room only once the new ones are kept.
        for (const std::string& id : ids) _forget_locked(id);
        throw;
    }
    _keep_newest();
    return ids;
}

std::optional<std::string> History::_update_locked(const std::string& id, const Json& fields) {
    if (!fields.is_object()) throw std::invalid_argument("history fields must be a JSON object");
    auto known = by_id_.find(id);
    if (known == by_id_.end()) return std::nullopt;
    Entry& entry = entries_.at(known->second);
    Json record = _parsed(entry);
    for (const auto& [key, value] : fields.items())
        if (key != "id") record[key] = value;
    std::string line = journal_line(record);
    if (line.size() > max_record_bytes) throw std::length_error("the history entry is too large to keep");
    waiting_ -= entry.waiting;
    entry = _make_entry(id, record, line.substr(0, line.size() - 1), line.size());
    waiting_ += entry.waiting;
    return line;
}

bool History::update(const std::string& id, const Json& fields) {
    std::lock_guard lock(mutex_);
    const std::optional<std::string> line = _update_locked(id, fields);
    if (!line) return false;
    _append(*line);
    return true;
}

void History::update_many(const std::vector<std::pair<std::string, Json>>& changes) {
    std::lock_guard lock(mutex_);
    std::string lines;
    for (const auto& [id, fields] : changes)
        if (std::optional<std::string> line = _update_locked(id, fields)) lines += *line;
    if (!lines.empty()) _append(lines);
}

bool History::remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    if (!by_id_.contains(id)) return false;
    _remove_locked(id);
    return true;
}

void History::_remove_locked(const std::string& id) {
    _forget_locked(id);
    _append(journal_line(Json{{"id", id}, {"removed", true}}));
}

std::optional<std::string> History::remove_earlier_same_download(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto known = by_id_.find(id);
    if (known == by_id_.end()) return std::nullopt;
    const Entry& newer_entry = entries_.at(known->second);
    const Json newer = _parsed(newer_entry);
    auto field = [](const Json& record, const char* name) {
        auto found = record.find(name);
        return found == record.end() ? Json() : *found;
    };
    // The hash passes over nearly every other entry without parsing it.
    auto same_download = [&](const Entry& entry) {
        if (!entry.settled || entry.download != newer_entry.download) return false;
        const Json record = _parsed(entry);
        for (const char* name : {"kind", "address", "options"})
            if (field(record, name) != field(newer, name)) return false;
        return true;
    };
    for (auto older = std::make_reverse_iterator(entries_.find(known->second)); older != entries_.rend(); ++older) {
        if (!same_download(older->second)) continue;
        std::string earlier = older->second.id;
        _remove_locked(earlier);
        return earlier;
    }
    return std::nullopt;
}

void History::clear() {
    std::lock_guard lock(mutex_);
    if (!lock_)
        throw std::system_error(std::make_error_code(std::errc::operation_not_permitted),
                                "the " + what_ + " " + platform::utf8_from_path(file_) +
                                    " is kept by another copy of the program");
    try {
        // Closed first: Windows replaces no file that is open.
        journal_.reset();
        platform::write_file_atomically(file_, std::string_view());
    } catch (const std::exception&) {
        _open_for_append();
        throw;
    }
    entries_.clear();
    by_id_.clear();
    waiting_ = 0;
    file_bytes_ = 0;
    _open_for_append();
}

// ---- Reading ------------------------------------------------------------------

std::vector<Json> History::entries() const {
    std::lock_guard lock(mutex_);
    std::vector<Json> newest_first;
    newest_first.reserve(entries_.size());
    for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) newest_first.push_back(_parsed(entry->second));
    return newest_first;
}

std::vector<Json> History::entries(std::size_t offset, std::size_t count) const {
    std::lock_guard lock(mutex_);
    std::vector<Json> part;
    if (offset >= entries_.size()) return part;
    part.reserve(std::min(count, entries_.size() - offset));
    auto entry = std::next(entries_.rbegin(), static_cast<std::ptrdiff_t>(offset));
    for (; entry != entries_.rend() && part.size() < count; ++entry) part.push_back(_parsed(entry->second));
    return part;
}

std::optional<Json> History::entry(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto known = by_id_.find(id);
    if (known == by_id_.end()) return std::nullopt;
    return _parsed(entries_.at(known->second));
}

std::vector<Json> History::unsettled_entries() const {
    std::lock_guard lock(mutex_);
    std::vector<Json> newest_first;
    for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
        if (!entry->second.settled) newest_first.push_back(_parsed(entry->second));
    }
    return newest_first;
}

std::size_t History::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::string History::_new_id() {
    std::string id;
    do {
        std::ostringstream hex;
        hex << std::hex << std::setw(16) << std::setfill('0') << random_();
        id = hex.str();
    } while (by_id_.contains(id));
    return id;
}

}  // namespace tessary::engine
