// The hand-over channel between a running program and a later start: who
// may open it, what it takes, and what a killed program leaves behind.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/program_instance.hpp"
#include "platform/local_channel.hpp"
#include "scratch_folder.hpp"

namespace fs = std::filesystem;
using namespace tessary;
using namespace std::chrono_literals;

namespace {

class HandOverTest : public ::testing::Test {
protected:
    // Records what reached the first copy.
    app::ProgramInstance::Arrival recorder() {
        return [this](std::optional<std::string> argument) {
            std::lock_guard lock(mutex_);
            arrivals_.push_back(argument.value_or("(none)"));
        };
    }
    std::vector<std::string> arrivals() {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }
    fs::path folder() const { return scratch_ / "hand-over"; }
    fs::path channel() const { return folder() / "channel"; }

    test::ScratchFolder scratch_;
    std::mutex mutex_;
    std::vector<std::string> arrivals_;
};

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST_F(HandOverTest, ALaterStartHandsItsLinkToTheFirst) {
    app::ProgramInstance first(scratch_.path());
    ASSERT_TRUE(first.is_first());
    first.listen(recorder());
    EXPECT_EQ(mode_of(folder()), 0700u);
    EXPECT_EQ(mode_of(channel()), 0600u);
    EXPECT_EQ(mode_of(folder() / "token"), 0600u);

    app::ProgramInstance later(scratch_.path());
    ASSERT_FALSE(later.is_first());
    EXPECT_EQ(later.hand_over("https://v.example/1", 5s).outcome, app::HandOver::Outcome::taken);
    EXPECT_EQ(later.hand_over(std::nullopt, 5s).outcome, app::HandOver::Outcome::taken);
    EXPECT_EQ(arrivals(), (std::vector<std::string>{"https://v.example/1", "(none)"}));
}

TEST_F(HandOverTest, MessagesWithoutTheTokenOrTooLargeGetNoAnswer) {
    app::ProgramInstance first(scratch_.path());
    first.listen(recorder());
    const std::string token = test::read_bytes(folder() / "token");
    ASSERT_EQ(token.size(), 32u);
    const std::string refused[] = {
        app::hand_over_message(std::string(32, '0'), "https://v.example/wrong-token"),
        "https://v.example/no-greeting",
        app::hand_over_message(token, std::string(64 * 1024, 'x')),
    };
    for (const std::string& message : refused) EXPECT_EQ(platform::send_to_local_channel(channel(), message, 5s), "");
    EXPECT_EQ(platform::send_to_local_channel(channel(), app::hand_over_message(token, "ok"), 5s), "ok");
    EXPECT_EQ(arrivals(), (std::vector<std::string>{"ok"}));
}

TEST_F(HandOverTest, BeyondTheBoundASecondTheAnswerIsBusy) {
    app::ProgramInstance first(scratch_.path());
    first.listen(recorder());
    app::ProgramInstance later(scratch_.path());
    app::HandOver last{app::HandOver::Outcome::taken, ""};
    for (int i = 0; i < 30 && last.outcome == app::HandOver::Outcome::taken; ++i)
        last = later.hand_over("https://v.example/" + std::to_string(i), 5s);
    EXPECT_EQ(last.outcome, app::HandOver::Outcome::busy);
    EXPECT_NE(last.words.find("too many links at once"), std::string::npos) << last.words;
}

TEST_F(HandOverTest, AStalledSenderDoesNotHoldTheChannel) {
    platform::LocalChannelListener listener(channel(), [](std::string_view message) { return std::string(message); },
                                            {1024, std::chrono::milliseconds(300)});
    const int stalled = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, channel().c_str());
    ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::send(stalled, "half", 4, 0), 4);  // and never finishes
    EXPECT_EQ(platform::send_to_local_channel(channel(), "echo", 10s), "echo");
    ::close(stalled);
}

TEST_F(HandOverTest, AKilledProgramsChannelIsTakenOverNotTrusted) {
    std::string old_token;
    {
        // Let go without any cleaning up, as a killed program does: its lock
        // goes with it, its socket and token file stay.
        app::ProgramInstance killed(scratch_.path());
        killed.listen([](std::optional<std::string>) { ADD_FAILURE() << "the old copy got a link"; });
        old_token = test::read_bytes(folder() / "token");
    }
    ASSERT_TRUE(fs::exists(channel()));
    EXPECT_EQ(platform::send_to_local_channel(channel(), "anyone?", 1s), std::nullopt) << "nobody listens there";

    app::ProgramInstance next(scratch_.path());
    ASSERT_TRUE(next.is_first());
    next.listen(recorder());
    EXPECT_NE(test::read_bytes(folder() / "token"), old_token);
    EXPECT_EQ(platform::send_to_local_channel(channel(), app::hand_over_message(old_token, "stale"), 5s), "");
    app::ProgramInstance later(scratch_.path());
    EXPECT_EQ(later.hand_over("https://v.example/new", 5s).outcome, app::HandOver::Outcome::taken);
    EXPECT_EQ(arrivals(), (std::vector<std::string>{"https://v.example/new"}));
}

TEST_F(HandOverTest, WithNobodyListeningALaterStartIsToldSo) {
    app::ProgramInstance holder(scratch_.path());  // holds the lock, never listens
    app::ProgramInstance later(scratch_.path());
    const app::HandOver handed = later.hand_over("https://v.example/", 300ms);
    EXPECT_EQ(handed.outcome, app::HandOver::Outcome::unreachable);
    EXPECT_FALSE(handed.words.empty());
}

}  // namespace
