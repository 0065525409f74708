// Notifications reach a stand-in notification service on a private session
// bus (tests/e2e/stand-ins/notification-service.py, which records what it was
// asked), bounded and escaped as the service needs them.
#include "platform/notifications.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "base/json.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "scratch_folder.hpp"

namespace tessary::platform {
namespace {

// Reads `process`'s output until a line matching `wanted` arrives; returns it.
std::string wait_for_line(Process& process, const std::function<bool(const std::string&)>& wanted) {
    std::string printed;
    char buffer[256];
    while (std::size_t count = process.read_output(buffer, sizeof buffer)) {
        printed.append(buffer, count);
        for (auto end = printed.find('\n'); end != std::string::npos; end = printed.find('\n')) {
            std::string line = printed.substr(0, end);
            printed.erase(0, end + 1);
            if (wanted(line)) return line;
        }
    }
    return "";
}

class NotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        LaunchOptions bus;
        bus.argv = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"};
        bus.environment = current_environment();
        bus_ = Process::start(bus);
        const std::string address =
            wait_for_line(*bus_, [](const std::string& line) { return line.starts_with("unix:"); });
        ASSERT_FALSE(address.empty());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

        LaunchOptions service;
        service.argv = {"/usr/bin/python3", TESSARY_SOURCE_DIR "/tests/e2e/stand-ins/notification-service.py",
                        records_.string()};
        service.environment = current_environment();
        service_ = Process::start(service);
        ASSERT_EQ(wait_for_line(*service_, [](const std::string& line) { return line == "ready"; }), "ready");
    }

    void TearDown() override {
        for (auto* process : {&service_, &bus_}) {
            if (!*process) continue;
            (*process)->kill_tree();
            (*process)->wait();
        }
    }

    std::vector<Json> notifications() const {
        std::vector<Json> sent;
        std::istringstream lines(test::read_bytes(records_));
        for (std::string line; std::getline(lines, line);) sent.push_back(Json::parse(line));
        return sent;
    }

    test::ScratchFolder folder_;
    std::filesystem::path records_ = folder_ / "notifications.jsonl";
    std::shared_ptr<Process> bus_;
    std::shared_ptr<Process> service_;
};

TEST_F(NotificationsTest, TextsArriveValidBoundedAndEscapedForMarkup) {
    const std::string long_title = "A <b>title</b> & " + std::string(300, 't');
    show_notification(long_title, "Saved <i>clip</i> & \"more\" \xff", "Tessary Downloader");
    show_notification("Clip", std::string(1000, 'w'), "Tessary Downloader");

    const std::vector<Json> sent = notifications();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["app_name"], "Tessary Downloader");
    EXPECT_EQ(sent[0]["actions"], (Json{"default", "Show"}));
    // The title is never markup: bounded only.
    EXPECT_EQ(sent[0]["summary"], long_title.substr(0, notification_title_limit - 1) + "\u2026");
    // The service reads markup in the text: escaped, with the bad byte replaced.
    EXPECT_EQ(sent[0]["body"], "Saved &lt;i&gt;clip&lt;/i&gt; &amp; &quot;more&quot; \ufffd");
    EXPECT_EQ(sent[1]["body"], std::string(notification_text_limit - 1, 'w') + "\u2026");
}

}  // namespace
}  // namespace tessary::platform

// GLib and GIO are not built for ThreadSanitizer: a request handed to the
// notification thread through a GLib main context, and GDBus's own worker
// thread, synchronise in ways it cannot see. Races inside them are not ours
// to judge.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libglib-2.0.so\nrace:libgio-2.0.so\nrace:libgobject-2.0.so\n"
           "mutex:libglib-2.0.so\nmutex:libgio-2.0.so\nmutex:libgobject-2.0.so\n"
           "deadlock:libglib-2.0.so\ndeadlock:libgio-2.0.so\ndeadlock:libgobject-2.0.so\n";
}

// GIO keeps its type and bus-address data for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so\nleak:libgio-2.0.so\nleak:libgobject-2.0.so\n";
}
