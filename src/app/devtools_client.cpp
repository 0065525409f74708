/*
 * Runs one DevTools connection: call() numbers a command, writes it and sleeps on answered_, while
 * the reading thread cuts the incoming bytes into messages and either files an answer under its id
 * or passes an event on. mutex_ guards what the two sides share: the waiting answers and the
 * reason the pipe ended. Once set, that reason wakes the waiting calls and makes later ones throw.
 * The cookie functions at the end turn one such answer into engine cookies.
 */
#include "app/devtools_client.hpp"

#include <cmath>
#include <exception>
#include <limits>
#include <utility>

namespace tessary::app {

namespace {

// Bytes asked of the stream at a time.
constexpr std::size_t read_size = 64 * 1024;

std::string megabytes(std::size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// The latest expiry taken as it is: later ones (a browser stores up to 400
// days ahead, but a page may ask for more) are cut to the year 9999.
constexpr double latest_expiry = 253402300799.0;

// A member that is true; anything else (missing, not a boolean) is false.
bool is_true(const Json& entry, const char* key) {
    const auto found = entry.find(key);
    return found != entry.end() && found->is_boolean() && found->get<bool>();
}

// Returns 0 for a session cookie and for an expiry that is missing, not a number or not positive;
// other times lose their fraction, so 1700000000.9 gives 1700000000.
std::int64_t expiry_seconds(const Json& entry) {
    if (is_true(entry, "session")) return 0;
    const auto found = entry.find("expires");
    if (found == entry.end() || !found->is_number()) return 0;
    const double seconds = found->get<double>();
    // -1 marks a session cookie; a NaN is no time at all.
    if (!(seconds > 0)) return 0;
    // Capped before the cast, since casting a double beyond the range of std::int64_t is
    // undefined; infinity ends at the cap too.
    return static_cast<std::int64_t>(std::floor(std::min(seconds, latest_expiry)));
}

bool is_text(const Json& entry, const char* key) {
    const auto found = entry.find(key);
    return found != entry.end() && found->is_string();
}

}  // namespace

NulFrameReader::NulFrameReader(Read read, std::size_t max_message) : read_(std::move(read)), max_message_(max_message) {}

std::optional<std::string> NulFrameReader::next() {
    // Messages already buffered are handed out without a read: from "a\0b\0c" two calls return "a"
    // and "b", and the third keeps "c" and reads on.
    std::size_t scanned = start_;
    for (;;) {
        const std::size_t end = buffer_.find('\0', scanned);
        if (end != std::string::npos) {
            std::string message = buffer_.substr(start_, end - start_);
            start_ = end + 1;
            return message;
        }
        const std::size_t pending = buffer_.size() - start_;
        // Reached only when no NUL is buffered for this message, so the unfinished bytes pass the
        // bound by at most one read before this throws.
        if (pending > max_message_)
            throw DevToolsError("The browser sent a message larger than " + megabytes(max_message_) + ".");
        // Drop what has been handed out before the buffer grows.
        buffer_.erase(0, start_);
        start_ = 0;
        // The kept bytes hold no NUL, so the next search starts at the new ones.
        scanned = buffer_.size();
        buffer_.resize(scanned + read_size);
        const std::size_t count = read_(buffer_.data() + scanned, read_size);
        buffer_.resize(scanned + count);
        if (count == 0) {
            if (buffer_.empty()) return std::nullopt;
            throw DevToolsError("The browser's connection closed in the middle of a message.");
        }
    }
}

// thread_ is declared last, so the reading thread starts once the members it uses exist; events
// can arrive before the constructor returns.
DevToolsClient::DevToolsClient(NulFrameReader::Read read, Write write, EventHandler on_event, EndHandler on_end)
    : write_(std::move(write)),
      on_event_(std::move(on_event)),
      on_end_(std::move(on_end)),
      reader_(std::move(read), max_devtools_message),
      thread_([this] { read_messages(); }) {}

DevToolsClient::~DevToolsClient() { thread_.join(); }

void DevToolsClient::read_messages() {
    std::string why = "The browser closed its connection.";
    // An exception leaving a thread's function would end the program, so it becomes the reason in
    // ended_; one thrown by the event handler ends the reading too.
    try {
        while (auto message = reader_.next()) take_message(*message);
    } catch (const std::exception& e) {
        why = e.what();
    }
    {
        std::lock_guard lock(mutex_);
        ended_ = why;
    }
    answered_.notify_all();
    if (on_end_) on_end_(why);
}

void DevToolsClient::take_message(const std::string& text) {
    Json message;
    try {
        message = parse_outside_json(text);
    } catch (const JsonInputError&) {
        // The parser's words quote the text, which may hold a cookie.
        throw DevToolsError("The browser sent a message that is not JSON.");
    }
    if (!message.is_object()) throw DevToolsError("The browser sent a message that is not a JSON object.");
    const auto id = message.find("id");
    if (id != message.end() && id->is_number_integer()) {
        const std::int64_t number = id->get<std::int64_t>();
        {
            std::lock_guard lock(mutex_);
            answers_[number] = std::move(message);
        }
        // Wakes every waiting call, as one condition variable serves them all; each looks for its
        // own id.
        answered_.notify_all();
        return;
    }
    const auto method = message.find("method");
    if (method != message.end() && method->is_string() && on_event_) {
        // No lock is held here, but a call() made from the handler would wait for an answer that
        // only this thread can read.
        on_event_(method->get<std::string>(), message.value("params", Json::object()));
    }
}

Json DevToolsClient::call(const std::string& method, const Json& params, std::chrono::milliseconds limit) {
    std::int64_t id;
    {
        std::lock_guard lock(mutex_);
        if (ended_) throw DevToolsError(*ended_);
        id = next_id_++;
    }
    std::string command = Json{{"id", id}, {"method", method}, {"params", params}}.dump();
    // The JSON text escapes control characters, so this NUL is the only one in the command.
    command += '\0';
    try {
        // A lock apart from mutex_, so a write that blocks does not keep the reading thread from
        // storing answers.
        std::lock_guard lock(write_mutex_);
        write_(command);
    } catch (const std::exception& e) {
        throw DevToolsError(std::string("Could not send ") + method + " to the browser: " + e.what());
    }
    std::unique_lock lock(mutex_);
    answered_.wait_for(lock, limit, [&] { return answers_.count(id) > 0 || ended_.has_value(); });
    const auto found = answers_.find(id);
    // The answer is looked for before the end of the pipe, so one that arrived just before closing
    // is still returned.
    if (found == answers_.end()) {
        if (ended_) throw DevToolsError(*ended_);
        throw DevToolsError("The browser did not answer " + method + " within " +
                            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                            " seconds.");
    }
    Json answer = std::move(found->second);
    answers_.erase(found);
    lock.unlock();
    if (const auto error = answer.find("error"); error != answer.end()) {
        const std::string words = error->is_object() && error->contains("message") && (*error)["message"].is_string()
                                      ? (*error)["message"].get<std::string>()
                                      : "no reason given";
        throw DevToolsError("The browser refused " + method + ": " + words);
    }
    return answer.value("result", Json::object());
}

std::vector<engine::Cookie> cookies_from_devtools(const Json& result) {
    const auto list = result.find("cookies");
    if (!result.is_object() || list == result.end() || !list->is_array())
        throw DevToolsError("The browser's answer holds no list of cookies.");
    std::vector<engine::Cookie> cookies;
    cookies.reserve(list->size());
    for (const Json& entry : *list) {
        if (!entry.is_object() || !is_text(entry, "domain") || !is_text(entry, "name") || !is_text(entry, "value"))
            continue;
        engine::Cookie cookie;
        cookie.domain = entry["domain"].get<std::string>();
        // ".example.com" covers subdomains, "example.com" only its own host.
        cookie.include_subdomains = !cookie.domain.empty() && cookie.domain.front() == '.';
        if (is_text(entry, "path")) cookie.path = entry["path"].get<std::string>();
        cookie.secure = is_true(entry, "secure");
        cookie.http_only = is_true(entry, "httpOnly");
        cookie.expires = expiry_seconds(entry);
        cookie.name = entry["name"].get<std::string>();
        cookie.value = entry["value"].get<std::string>();
        cookies.push_back(std::move(cookie));
    }
    return cookies;
}

std::vector<engine::Cookie> read_all_cookies(DevToolsClient& client, std::chrono::milliseconds limit) {
    return cookies_from_devtools(client.call("Storage.getCookies", Json::object(), limit));
}

}  // namespace tessary::app
