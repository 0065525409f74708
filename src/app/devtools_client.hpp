#pragma once
// A small client of the browser's DevTools protocol over the pipe pair of
// --remote-debugging-pipe: each message is one JSON text ended by a NUL
// byte. Commands go out as {"id":N,"method":...,"params":...}; answers carry
// the same id, events a "method" and no id.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "engine/cookies/cookie.hpp"

namespace tessary::app {

// A DevTools failure in words: no answer in time, a pipe that closed, an
// answer too large or not JSON, or the browser's own error message.
class DevToolsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The largest message taken from the browser: the answer that lists every
// cookie of a profile (50,000 cookies are about 15 MiB of JSON) fits.
inline constexpr std::size_t max_devtools_message = 64u << 20;

// Cuts a byte stream into NUL-ended messages.
class NulFrameReader {
public:
    // Blocks for bytes; returns how many were stored, 0 at the stream's end.
    using Read = std::function<std::size_t(char* buffer, std::size_t size)>;

    NulFrameReader(Read read, std::size_t max_message);

    // The next message without its NUL; nullopt when the stream ended
    // between messages. Throws DevToolsError when a message grows past the
    // bound or the stream ends inside one; whatever `read` throws passes.
    std::optional<std::string> next();

private:
    Read read_;
    std::size_t max_message_;
    std::string buffer_;    // bytes read and not yet handed out, from start_
    std::size_t start_ = 0;
};

// One connection to a browser. A thread of its own reads the pipe, hands
// answers to their callers and events to `on_event`, and calls `on_end`
// once when the pipe has closed or failed.
class DevToolsClient {
public:
    using Write = std::function<void(std::string_view bytes)>;
    // Runs on the reading thread: it must not call the client.
    using EventHandler = std::function<void(const std::string& method, const Json& params)>;
    using EndHandler = std::function<void(const std::string& why)>;

    DevToolsClient(NulFrameReader::Read read, Write write, EventHandler on_event, EndHandler on_end);
    // Waits for the reading thread, which ends only with the pipe: end the
    // browser before the client.
    ~DevToolsClient();
    DevToolsClient(const DevToolsClient&) = delete;
    DevToolsClient& operator=(const DevToolsClient&) = delete;

    // Sends a command and waits at most `limit` for its answer's "result".
    // Throws DevToolsError for no answer in time, a closed pipe or an error
    // answer (its message in the browser's words).
    Json call(const std::string& method, const Json& params, std::chrono::milliseconds limit);

private:
    void read_messages();
    void take_message(const std::string& text);

    Write write_;
    EventHandler on_event_;
    EndHandler on_end_;
    NulFrameReader reader_;

    std::mutex write_mutex_;  // one command's bytes at a time on the pipe

    std::mutex mutex_;  // guards next_id_, answers_, ended_
    std::condition_variable answered_;
    std::int64_t next_id_ = 1;
    std::map<std::int64_t, Json> answers_;  // by id, until their caller takes them
    std::optional<std::string> ended_;      // why the pipe is no longer read

    std::thread thread_;
};

// The cookies in a Storage.getCookies result ({"cookies": [...]}). An entry
// without a text domain, name or value is left out. Throws DevToolsError
// when there is no list of cookies.
std::vector<engine::Cookie> cookies_from_devtools(const Json& result);

// Every cookie of the browser's profile, through Storage.getCookies.
std::vector<engine::Cookie> read_all_cookies(DevToolsClient& client, std::chrono::milliseconds limit);

}  // namespace tessary::app
