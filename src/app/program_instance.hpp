#pragma once
// One program at a time for each user's data folder. The first start holds
// the instance lock and listens on the hand-over channel
// (platform/local_channel.hpp); a later start hands its command line's link
// to it (or, without a link, only asks it to come to the front) and ends.
//
// A hand-over message is "tessary-hand-over 1\n<token>\n<argument>": the
// token is 128 random bits the first start writes to a file only the user
// can read, new each run, compared in constant time; the argument is the
// later start's link as given (possibly empty), which the running copy
// reads itself (link.hpp), trusting nothing of the sender. The answer is
// "ok", or "busy" beyond the bound on links a second; a message that is not
// one gets no answer.
#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.hpp"
#include "platform/local_channel.hpp"

namespace tessary::app {

// At most `most` hand-overs in any one second.
class HandOverRate {
public:
    using Clock = std::chrono::steady_clock;
    explicit HandOverRate(std::size_t most) : most_(most) {}
    // Whether one more may come at `now`; counted when it may.
    bool allow(Clock::time_point now);

private:
    std::size_t most_;
    std::deque<Clock::time_point> recent_;
};

std::string hand_over_message(std::string_view token, std::string_view argument);

// The argument a hand-over message carries, or nullopt when the message is
// no hand-over or its token is not `token`.
std::optional<std::string> handed_argument(std::string_view message, std::string_view token);

// How a later start's hand-over went.
struct HandOver {
    enum class Outcome { taken, busy, unreachable };
    Outcome outcome;
    std::string words;  // for busy and unreachable: what went wrong
};

class ProgramInstance {
public:
    // What a hand-over brought: the later start's argument, or nullopt when
    // it had none (the window only comes to the front). Called on the
    // channel's thread.
    using Arrival = std::function<void(std::optional<std::string> argument)>;

    // Takes the instance lock in `program_data` (the program's data folder)
    // when no other copy holds it. Throws std::system_error when the lock
    // file cannot be opened.
    explicit ProgramInstance(const std::filesystem::path& program_data);

    // Whether this is the copy that holds the lock.
    bool is_first() const { return lock_ != nullptr; }

    // The first copy: a new token, then the channel, replacing what a copy
    // that was killed left. Throws std::system_error in the system's words.
    void listen(Arrival arrival);

    // A later copy: hands `argument` to the first, trying for up to `limit`
    // while the first is still starting.
    HandOver hand_over(const std::optional<std::string>& argument, std::chrono::milliseconds limit);

private:
    std::string _answer(std::string_view message);

    std::filesystem::path folder_;  // <program data>/hand-over, the user's alone
    std::unique_ptr<platform::FileLock> lock_;
    std::string token_;
    HandOverRate rate_{10};
    Arrival arrival_;
    std::unique_ptr<platform::LocalChannelListener> listener_;
};

}  // namespace tessary::app
