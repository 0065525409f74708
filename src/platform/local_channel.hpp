#pragma once
// A channel between copies of this program run by the same user: the first
// copy listens, a later start connects, sends one message and reads one
// answer. Only the user's own processes can open it:
// - POSIX (local_channel_posix.cpp): a Unix socket whose folder is the
//   user's alone (0700) and which is itself 0600;
// - Windows (local_channel_win32.cpp): a named pipe whose access list names
//   the user alone, refusing clients on other machines.
// The channel carries bytes and checks nothing of them: what a message may
// do is the listener's handler's to decide.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::platform {

struct LocalChannelLimits {
    // A longer message is dropped unanswered.
    std::size_t max_message_bytes = 64 * 1024;
    // A sender that has not sent its whole message by then is dropped, so a
    // stalled one cannot hold the channel.
    std::chrono::milliseconds read_limit{2000};
};

class LocalChannelListener {
public:
    // The answer to one message; the handler runs on the listener's own
    // thread, one message at a time.
    using Handler = std::function<std::string(std::string_view message)>;

    // Listens at `place`: POSIX, the socket's path, whose folder is created
    // 0700 (and made so when it exists); a socket left there by a copy that
    // was killed is removed and a new one made, so the caller must hold what
    // says that no other copy listens (a FileLock). Windows: the pipe's name
    // is made from the path. Throws std::system_error in the system's words.
    LocalChannelListener(const std::filesystem::path& place, Handler handler, LocalChannelLimits limits = {});
    // Stops listening and waits for the listener's thread.
    ~LocalChannelListener();
    LocalChannelListener(const LocalChannelListener&) = delete;
    LocalChannelListener& operator=(const LocalChannelListener&) = delete;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Sends `message` to the listener at `place` and returns its answer (at most
// 4 KiB). nullopt when nobody listens there: no channel was ever made, or
// the copy that made it has ended. Throws std::system_error for any other
// failure, std::runtime_error when no answer comes within `limit`.
std::optional<std::string> send_to_local_channel(const std::filesystem::path& place, std::string_view message,
                                                 std::chrono::milliseconds limit);

}  // namespace tessary::platform
