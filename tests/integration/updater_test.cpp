#include "engine/tools/updater.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/tools/tool_versions.hpp"
#include "https_test_server.hpp"
#include "platform/sha256.hpp"
#include "file_size_limit.hpp"
#include "scratch_folder.hpp"
#include "stamped_program.hpp"

namespace tessary::engine {
namespace {

namespace fs = std::filesystem;
using test::HttpsTestServer;
using test::read_bytes;
using test::ScratchFolder;
using test::TestCertificates;
using test::write_bytes;
using Messages = std::vector<std::string>;

// The order and number of these messages are relied on below: expect_failure takes the first two
// or three as the start of a failed update, and other tests count on five per tool. A message
// added here means changes there.
const Messages kYtdlpSuccess = {
    "--- Starting yt-dlp Engine Update/Download ---\n",
    "Downloading latest yt-dlp_linux from GitHub...\n",
    "Download complete.\n",
    "SUCCESS: Tessary Downloader's engine is ready!\n",
    "------------------------------------------\n",
};
const Messages kGallerydlSuccess = {
    "--- Starting gallery-dl Engine Update/Download ---\n",
    "Downloading latest gallery-dl.bin from Codeberg...\n",
    "Download complete.\n",
    "SUCCESS: gallery-dl engine is ready!\n",
    "------------------------------------------\n",
};
// Only the beginning of the failure message; the reason and a newline follow. Tests match it with
// starts_with or append the full reason themselves.
const std::string kYtdlpFailure = "ERROR: yt-dlp Update/Download failed.\nDetails: ";
const std::string kGallerydlFailure = "ERROR: gallery-dl Update/Download failed.\nDetails: ";

// Takes the first list by value, so the shared constants passed in are not changed.
Messages joined(Messages first, const Messages& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// What a failed update of one tool sends: its first messages, then the
// failure message holding `words`.
void expect_failure(const Messages& sent, const Messages& success, bool download_completed,
                    const std::string& failure, const std::string& words) {
    // A failure during the download follows the banner and the "Downloading" line, three messages
    // in all. One after the download also follows "Download complete.", which makes four. Neither
    // is followed by the closing dashes of a success.
    const std::size_t before_failure = download_completed ? 3 : 2;
    ASSERT_EQ(sent.size(), before_failure + 1) << testing::PrintToString(sent);
    EXPECT_EQ(Messages(sent.begin(), sent.begin() + before_failure),
              Messages(success.begin(), success.begin() + before_failure));
    EXPECT_TRUE(sent.back().starts_with(failure)) << sent.back();
    EXPECT_NE(sent.back().find(words), std::string::npos) << sent.back();
    EXPECT_TRUE(sent.back().ends_with("\n"));
}

// A log callback for updates that records every message.
struct Log {
    // Tests pass the Log through std::ref; otherwise the messages would land in a copy held by the
    // callback and the test's own list would stay empty.
    void operator()(const std::string& message) { messages.push_back(message); }
    Messages messages;
};

// A log callback for background updates that records every message and
// throws on those it is told to, as a page that has gone away would. The
// update thread lets go of its callback only when it has finished, so the
// test can wait for exactly that.
class BackgroundLog {
public:
    // Records the result the update finishes with.
    Updater::FinishedCallback finished() {
        // Captures the shared state, not `this`, so it stays valid on the update thread even after
        // the BackgroundLog is gone.
        return [state = state_](const UpdateResult& result) {
            std::lock_guard guard(state->lock);
            state->result = result.to_json();
        };
    }

    // Null until the finished callback has run.
    Json result() {
        std::lock_guard guard(state_->lock);
        return state_->result;
    }

    // Each message equal to one in `throw_on` throws every time it is sent. "Download complete.\n"
    // is sent for both tools, so listing it hits both.
    Updater::LogCallback callback(Messages throw_on = {}) {
        // Holds no object, only a deleter. Every copy of the callback shares it, so the deleter
        // runs when the last copy is destroyed, and that is the signal that the update has let go.
        // The local copy here ends when callback() returns.
        auto release_signal = std::shared_ptr<void>(nullptr, [state = state_](void*) {
            std::lock_guard guard(state->lock);
            state->released = true;
            state->changed.notify_all();
        });
        return [state = state_, release_signal, throw_on](const std::string& message) {
            std::lock_guard guard(state->lock);
            // Recorded before the throw, so a message that throws still shows up in messages().
            state->messages.push_back(message);
            if (std::count(throw_on.begin(), throw_on.end(), message)) throw std::runtime_error("the page is gone");
        };
    }

    // True once the update thread has finished with the callback.
    bool wait_until_released() {
        // The predicate is checked before waiting, so a release that came earlier is not missed.
        // After 60 seconds the answer is false and the test fails instead of hanging.
        std::unique_lock guard(state_->lock);
        return state_->changed.wait_for(guard, std::chrono::seconds(60), [&] { return state_->released; });
    }

    Messages messages() {
        std::lock_guard guard(state_->lock);
        return state_->messages;
    }

private:
    // Shared by the log and its callbacks. When an ASSERT ends a test early, the update thread may
    // still be sending messages, and this keeps the lock and the lists alive for it.
    struct State {
        std::mutex lock;  // guards everything below
        std::condition_variable changed;
        Messages messages;
        Json result;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

class UpdaterTest : public testing::Test {
protected:
    // The table-driven tests also call this themselves before each case, so it has to work
    // repeatedly on the same folder. It does not remove .tmp files; those tests do that on their
    // own.
    void SetUp() override {
        fs::create_directories(folder_ / "bin");
        write_bytes(ytdlp_path(), kOldYtdlp);
        write_bytes(gallerydl_path(), kOldGallerydl);
        write_bytes(folder_ / "yt-dlp_linux", kNewYtdlp);
        write_bytes(folder_ / "gallery-dl.bin", kNewGallerydl);
        server_.set_routes(good_routes());
    }

    // Releases as the real services lay them out: yt-dlp's files reached
    // through a redirect to another host's address, gallery-dl's through
    // its latest release's tag.
    Json good_routes() {
        // The checksum list is redirected by a bare path and yt-dlp itself by a full address, so
        // both forms of a Location are followed. The tag "v1.32.0" from the release JSON becomes a
        // folder in gallery-dl's download path. Only yt-dlp has a checksum list here. Tests change
        // single routes in the returned JSON.
        return {
            {"/yt/SHA2-256SUMS", {{"status", 302}, {"location", "/cdn/SHA2-256SUMS"}}},
            {"/cdn/SHA2-256SUMS", {{"body", sums_listing(platform::sha256_hex(kNewYtdlp))}}},
            {"/yt/yt-dlp_linux", {{"status", 302}, {"location", server_.url("/cdn/yt-dlp_linux")}}},
            {"/cdn/yt-dlp_linux", {{"body_file", (folder_ / "yt-dlp_linux").string()}}},
            {"/api/releases/latest", {{"body", R"({"id": 7, "tag_name": "v1.32.0", "name": "v1.32.0"})"}}},
            {"/gdl/download/v1.32.0/gallery-dl.bin", {{"body_file", (folder_ / "gallery-dl.bin").string()}}},
        };
    }

    // The wanted entry stands between two names that also begin with "yt-dlp", so the whole file
    // name has to be matched; taking the first or last line would give a digest of zeros or ones.
    static std::string sums_listing(const std::string& ytdlp_digest) {
        return std::string(64, '0') + "  yt-dlp.exe\n" + ytdlp_digest + "  yt-dlp_linux\n" + std::string(64, '1') +
               "  yt-dlp_macos\n";
    }

    // Only yt-dlp's address can be swapped, and an empty one means the good server. gallery-dl's
    // always point to the good server, so a case that breaks yt-dlp's address leaves the other
    // tool able to update.
    ReleaseSources sources(const std::string& ytdlp_release_url = {}) {
        ReleaseSources sources;
        sources.ytdlp_release_url = ytdlp_release_url.empty() ? server_.url("/yt/") : ytdlp_release_url;
        sources.gallerydl_latest_release_url = server_.url("/api/releases/latest");
        sources.gallerydl_release_download_url = server_.url("/gdl/download/");
        // The only authority the Updater is given, which is why a server using the other test
        // certificate is refused.
        sources.https.ca_bundle = certificates_.trusted.certificate.string();
        return sources;
    }

    // The tool manager "Update tools" installs through; each lives as long
    // as the test, since an update may outlive its Updater.
    ToolManager& manager(const ReleaseSources& releases, const fs::path& tool_folder = {}) {
        ToolSources all;
        all.releases = releases;
        managers_.push_back(std::make_unique<ToolManager>(tool_folder.empty() ? folder_ / "bin" : tool_folder,
                                                          folder_ / "tools.json", all));
        return *managers_.back();
    }

    Updater updater(const std::string& ytdlp_release_url = {}) { return Updater(manager(sources(ytdlp_release_url))); }

    fs::path ytdlp_path() const { return folder_ / "bin" / "yt-dlp"; }
    fs::path gallerydl_path() const { return folder_ / "bin" / "gallery-dl"; }

    // The files of the tool folder that are no tool, no kept earlier
    // version and no lock: what an update left behind.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder_ / "bin")) {
            const std::string name = entry.path().filename().string();
            if (name == "yt-dlp" || name == "gallery-dl" || name == "tools.lock" || name.ends_with(".previous")) continue;
            found.push_back(name);
        }
        return found;
    }

    // Whether a download of `tool` has written some bytes.
    bool download_begun(const std::string& tool) const {
        for (const auto& entry : fs::directory_iterator(folder_ / "bin")) {
            const std::string name = entry.path().filename().string();
            std::error_code gone;
            if (name.starts_with(tool + ".download-") && fs::file_size(entry.path(), gone) > 0 && !gone) return true;
        }
        return false;
    }

    // Looks at the owner's bit only, which is enough for the user who runs the update.
    static bool is_executable(const fs::path& file) {
        return (fs::status(file).permissions() & fs::perms::owner_exec) != fs::perms::none;
    }

    // Programs of this system that answer their version, as the checks
    // before an install ask.
    const std::string kNewYtdlp = test::stamped_program("2026.12.01");
    const std::string kNewGallerydl = test::stamped_program("1.31.12");
    const std::string kOldYtdlp = "old yt-dlp";
    const std::string kOldGallerydl = "old gallery-dl";

    const TestCertificates& certificates_ = TestCertificates::shared();
    ScratchFolder folder_;
    ScratchFolder server_folder_;
    HttpsTestServer server_{certificates_.trusted, server_folder_.path()};
    std::vector<std::unique_ptr<ToolManager>> managers_;
};

TEST_F(UpdaterTest, ASuccessfulUpdateTellsEveryStageAndReplacesBothTools) {
    Log log;
    Updater tools = updater();
    tools.run_update(std::ref(log));
    tools.update_gallery_dl(std::ref(log));

    EXPECT_EQ(log.messages, joined(kYtdlpSuccess, kGallerydlSuccess));
    EXPECT_EQ(read_bytes(ytdlp_path()), kNewYtdlp);
    EXPECT_EQ(read_bytes(gallerydl_path()), kNewGallerydl);
    EXPECT_TRUE(is_executable(ytdlp_path()));
    EXPECT_TRUE(is_executable(gallerydl_path()));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(UpdaterTest, AMissingToolIsCreated) {
    // A rename over an existing file and one onto a free name are different cases; here there is
    // nothing to replace.
    fs::remove(ytdlp_path());
    fs::remove(gallerydl_path());
    Log log;
    Updater tools = updater();
    tools.run_update(std::ref(log));
    tools.update_gallery_dl(std::ref(log));

    EXPECT_EQ(log.messages, joined(kYtdlpSuccess, kGallerydlSuccess));
    EXPECT_EQ(read_bytes(ytdlp_path()), kNewYtdlp);
    EXPECT_EQ(read_bytes(gallerydl_path()), kNewGallerydl);
}

TEST_F(UpdaterTest, AnErrorStatusTouchesNoFile) {
    Json routes = good_routes();
    // The error has a body of its own, which must not reach the disk as if it were the tool.
    routes["/cdn/yt-dlp_linux"] = {{"status", 404}, {"body", "<html>Not Found</html>"}};
    server_.set_routes(routes);
    Updater tools = updater();

    // Without an earlier temporary file, none is created...
    Log first;
    tools.run_update(std::ref(first));
    expect_failure(first.messages, kYtdlpSuccess, false, kYtdlpFailure, "404");
    EXPECT_FALSE(fs::exists(ytdlp_path().string() + ".tmp"));
    EXPECT_EQ(read_bytes(ytdlp_path()), kOldYtdlp);

    // ...and one left by an earlier attempt is not changed.
    write_bytes(ytdlp_path().string() + ".tmp", "earlier attempt");
    // The time is compared as well as the content, so even a rewrite with the same bytes would be
    // noticed.
    const auto earlier_time = fs::last_write_time(ytdlp_path().string() + ".tmp");
    Log second;
    tools.run_update(std::ref(second));
    expect_failure(second.messages, kYtdlpSuccess, false, kYtdlpFailure, "404");
    EXPECT_EQ(read_bytes(ytdlp_path().string() + ".tmp"), "earlier attempt");
    EXPECT_EQ(fs::last_write_time(ytdlp_path().string() + ".tmp"), earlier_time);
    EXPECT_EQ(read_bytes(ytdlp_path()), kOldYtdlp);
}

// Each failure of one tool leaves that tool as it was and lets the other
// update.
TEST_F(UpdaterTest, AFailureOfOneToolLeavesItAndTheOtherStillUpdates) {
    const std::string html = "<!DOCTYPE html><html><body>Sign in to continue</body></html>";
    fs::create_directories(server_folder_ / "untrusted");
    HttpsTestServer untrusted_server(certificates_.untrusted, server_folder_ / "untrusted");
    untrusted_server.set_routes(good_routes());

    struct Case {
        std::string name;
        std::function<void(Json&)> change_routes;
        std::string ytdlp_release_url;  // empty: the good server's
        bool gallerydl_fails;           // else yt-dlp fails
        bool download_completed;
        std::string words;
    };
    const std::vector<Case> cases = {
        {"untrusted certificate", [](Json&) {}, untrusted_server.url("/yt/"), false, false, "certificate"},
        {"refused connection", [](Json&) {},
         "https://127.0.0.1:" + std::to_string(test::unused_local_port()) + "/yt/", false, false, "connect"},
        {"body cut short",
         [&](Json& routes) { routes["/cdn/yt-dlp_linux"]["send_bytes"] = 20000; }, "", false, false,
         "bytes remaining"},
        {"checksum mismatch",
         [&](Json& routes) {
             routes["/cdn/SHA2-256SUMS"]["body"] = sums_listing(platform::sha256_hex("other"));
         },
         "", false, true, "does not match its SHA-256 checksum"},
        {"no checksum listed",
         [&](Json& routes) { routes["/cdn/SHA2-256SUMS"]["body"] = std::string(64, '0') + "  yt-dlp.exe\n"; }, "",
         false, false, "SHA2-256SUMS lists no checksum for yt-dlp_linux"},
        {"yt-dlp as an HTML page",
         [&](Json& routes) {
             routes["/cdn/yt-dlp_linux"] = {{"body", html}};
             routes["/cdn/SHA2-256SUMS"]["body"] = sums_listing(platform::sha256_hex(html));
         },
         "", false, true, "not a program for this system"},
        {"gallery-dl as an HTML page",
         [&](Json& routes) { routes["/gdl/download/v1.32.0/gallery-dl.bin"] = {{"body", html}}; }, "", true, true,
         "not a program for this system"},
        {"gallery-dl release missing",
         [&](Json& routes) { routes["/api/releases/latest"] = {{"status", 500}}; }, "", true, false, "500"},
        {"gallery-dl tag that leaves its folder",
         [&](Json& routes) { routes["/api/releases/latest"]["body"] = R"({"tag_name": "../../other/x"})"; }, "",
         true, false, "unexpected tag_name \"../../other/x\""},
        {"gallery-dl release not JSON",
         [&](Json& routes) { routes["/api/releases/latest"]["body"] = "<html></html>"; }, "", true, false,
         "not a JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();  // the old tools back, the good routes back
        Json routes = good_routes();
        c.change_routes(routes);
        server_.set_routes(routes);

        Log log;
        Updater tools = updater(c.ytdlp_release_url);
        tools.run_update(std::ref(log));
        tools.update_gallery_dl(std::ref(log));

        if (c.gallerydl_fails) {
            ASSERT_GE(log.messages.size(), kYtdlpSuccess.size());
            EXPECT_EQ(Messages(log.messages.begin(), log.messages.begin() + 5), kYtdlpSuccess);
            expect_failure(Messages(log.messages.begin() + 5, log.messages.end()), kGallerydlSuccess,
                           c.download_completed, kGallerydlFailure, c.words);
            EXPECT_EQ(read_bytes(ytdlp_path()), kNewYtdlp);
            EXPECT_EQ(read_bytes(gallerydl_path()), kOldGallerydl);
        } else {
            ASSERT_GE(log.messages.size(), kGallerydlSuccess.size());
            const auto gallerydl_start = log.messages.end() - 5;
            expect_failure(Messages(log.messages.begin(), gallerydl_start), kYtdlpSuccess, c.download_completed,
                           kYtdlpFailure, c.words);
            EXPECT_EQ(Messages(gallerydl_start, log.messages.end()), kGallerydlSuccess);
            EXPECT_EQ(read_bytes(ytdlp_path()), kOldYtdlp);
            EXPECT_EQ(read_bytes(gallerydl_path()), kNewGallerydl);
        }
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

TEST_F(UpdaterTest, AToolThatCannotBeReplacedIsLeftAsItWasWithNothingBeside) {
    fs::remove(ytdlp_path());
    fs::create_directories(ytdlp_path() / "in-the-way");
    Log log;
    updater().run_update(std::ref(log));

    expect_failure(log.messages, kYtdlpSuccess, true, kYtdlpFailure, "");
    EXPECT_TRUE(fs::exists(ytdlp_path() / "in-the-way"));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(UpdaterTest, ALogThatFailsOutsideTheGuardEndsTheRunWithoutGalleryDl) {
    struct Case {
        Messages throw_on;
        Messages sent;
    };
    // The text of the exception thrown by the log becomes the reason in the failure message, as
    // with any other error inside the guard.
    const std::string failure = kYtdlpFailure + "the page is gone\n";
    // The three messages up to "Download complete." are recorded, the third throws, and the
    // failure follows as the fourth.
    Messages ytdlp_failed(kYtdlpSuccess.begin(), kYtdlpSuccess.begin() + 3);
    ytdlp_failed.push_back(failure);
    Messages gallerydl_failed(kGallerydlSuccess.begin(), kGallerydlSuccess.begin() + 3);
    gallerydl_failed.push_back(kGallerydlFailure + "the page is gone\n");
    // Worked through: a throwing banner ends everything after one message. A throw at "Download
    // complete." and again at yt-dlp's failure message ends it after four. With the throw at
    // "Download complete." alone, yt-dlp fails with four messages and gallery-dl, which sends the
    // same text, with four more.
    const std::vector<Case> cases = {
        // The start banner and the failure message are outside the guard...
        {{kYtdlpSuccess[0]}, {kYtdlpSuccess[0]}},
        {{"Download complete.\n", failure}, ytdlp_failed},
        // ...any other message fails the update like any other failure, and
        // gallery-dl's update follows.
        {{"Download complete.\n"}, joined(ytdlp_failed, gallerydl_failed)},
    };
    for (const auto& [throw_on, sent] : cases) {
        SCOPED_TRACE(testing::PrintToString(throw_on));
        BackgroundLog log;
        Updater tools = updater();
        tools.start_update_in_background(log.callback(throw_on));
        // The callback has to be released even when an exception ended the run; without that this
        // wait would time out.
        ASSERT_TRUE(log.wait_until_released());
        EXPECT_EQ(log.messages(), sent);
        // The old tools stay although their downloads had arrived, so the "Download complete."
        // message has to come before the rename.
        EXPECT_EQ(read_bytes(ytdlp_path()), kOldYtdlp);
        EXPECT_EQ(read_bytes(gallerydl_path()), kOldGallerydl);
    }
}

TEST_F(UpdaterTest, ASecondRequestWhileOneRunsStartsNothing) {
    Json routes = good_routes();
    // Holds the first update in its download, so that it is still running when the second request
    // comes.
    routes["/cdn/yt-dlp_linux"]["delay"] = 1;
    server_.set_routes(routes);
    Updater tools = updater();

    BackgroundLog first;
    BackgroundLog second;
    tools.start_update_in_background(first.callback());
    tools.start_update_in_background(second.callback());
    // The refused request sends its one message and lets go of its callback; it is not queued
    // behind the first.
    ASSERT_TRUE(second.wait_until_released());
    EXPECT_EQ(second.messages(), Messages{"An update is already running.\n"});
    ASSERT_TRUE(first.wait_until_released());
    EXPECT_EQ(first.messages(), joined(kYtdlpSuccess, kGallerydlSuccess));
    // The messages alone could hide a second download, so the server's own list is counted as
    // well.
    const auto requests = server_.requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "/cdn/yt-dlp_linux"), 1);

    // Once it has ended, the next request runs again.
    BackgroundLog third;
    // Sent as soon as the first callback was released, so the Updater must have stopped counting
    // that update as running before it lets go of the callback. In the other order this request
    // could be refused.
    tools.start_update_in_background(third.callback());
    ASSERT_TRUE(third.wait_until_released());
    EXPECT_EQ(third.messages(), joined(kYtdlpSuccess, kGallerydlSuccess));
}

TEST_F(UpdaterTest, TheBackgroundUpdateOutlivesItsUpdater) {
    BackgroundLog log;
    // The temporary is destroyed at the end of this statement while the update still runs, so the
    // thread must own the paths and sources it uses and not reach back into the Updater.
    updater().start_update_in_background(log.callback());  // the Updater is gone at once
    ASSERT_TRUE(log.wait_until_released());
    EXPECT_EQ(log.messages(), joined(kYtdlpSuccess, kGallerydlSuccess));
}

// The new releases answer their versions, as the real tools answer --version.
TEST_F(UpdaterTest, TheUpdateFinishesWithItsResultAndTheToolsVersions) {
    const Json routes = good_routes();

    struct Case {
        std::string name;
        std::function<void(Json&)> change_routes;
        Json result;
    };
    const std::vector<Case> cases = {
        {"both current", [](Json&) {},
         {{"ok", true},
          {"state", "ok"},
          {"words", "yt-dlp 2026.12.01 and gallery-dl 1.31.12 are current"},
          {"versions", {{"yt-dlp", "2026.12.01"}, {"gallery-dl", "1.31.12"}}}}},
        // The old gallery-dl is no program: its version is unknown.
        {"gallery-dl failed", [](Json& r) { r["/api/releases/latest"] = {{"status", 500}}; },
         {{"ok", false},
          {"state", "error"},
          {"words",
           "gallery-dl was not updated. The server 127.0.0.1 answered with an error (HTTP 500). Try again later."},
          {"versions", {{"yt-dlp", "2026.12.01"}, {"gallery-dl", nullptr}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(gallerydl_path(), kOldGallerydl);
        Json changed = routes;
        c.change_routes(changed);
        server_.set_routes(changed);
        BackgroundLog log;
        updater().start_update_in_background(log.callback(), log.finished());
        ASSERT_TRUE(log.wait_until_released());
        EXPECT_EQ(log.result(), c.result);
    }
}

// True once `condition` holds, polled until a bound generous for a loaded
// machine.
bool eventually(const std::function<bool()>& condition) {
    // A steady clock, so a change of the system time neither shortens nor stretches the wait. The
    // condition is tried before the first look at the clock, so one that holds already returns at
    // once.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// What the page hears about each failure: what happened and what to do, in
// the state "error"; the log keeps the failure's own words; the tool and its
// folder are left as they were.
TEST_F(UpdaterTest, AFailureFinishesWithWordsThatSayWhatHappenedAndWhatToDo) {
    const std::string refused = "https://127.0.0.1:" + std::to_string(test::unused_local_port()) + "/yt/";
    struct Case {
        std::string name;
        std::function<void(Json&)> change_routes;
        std::string ytdlp_release_url;  // empty: the test server's
        std::string words;              // after "yt-dlp was not updated. "
        std::string details;            // in the log
    };
    const std::vector<Case> cases = {
        {"no connection", [](Json&) {}, refused,
         "Could not reach 127.0.0.1: check your connection and try again.", "Couldn't connect"},
        {"headers, then nothing",
         [](Json& routes) { routes["/cdn/yt-dlp_linux"]["stall"] = 60; }, "",
         "The download stopped: no data for 1 s. Try again later.", "Operation too slow"},
        {"a server error", [](Json& routes) { routes["/cdn/SHA2-256SUMS"] = {{"status", 500}}; }, "",
         "The server 127.0.0.1 answered with an error (HTTP 500). Try again later.", "500"},
        {"checksum mismatch",
         [&](Json& routes) {
             routes["/cdn/SHA2-256SUMS"]["body"] = sums_listing(platform::sha256_hex("other"));
         },
         "",
         "The downloaded yt-dlp does not match the checksum its release lists, so it was not installed. "
         "Try again later.",
         "does not match its SHA-256 checksum"},
        {"cut short", [](Json& routes) { routes["/cdn/yt-dlp_linux"]["send_bytes"] = 20000; }, "",
         "The connection to 127.0.0.1 broke off during the download. Try again.", "bytes remaining"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Json routes = good_routes();
        c.change_routes(routes);
        server_.set_routes(routes);
        ReleaseSources impatient = sources(c.ytdlp_release_url);
        impatient.https.stall_limit = std::chrono::seconds(1);

        BackgroundLog log;
        Updater(manager(impatient)).start_update_in_background(log.callback(), log.finished());
        ASSERT_TRUE(log.wait_until_released());
        const Json result = log.result();
        EXPECT_EQ(result["state"], "error");
        EXPECT_EQ(result["ok"], false);
        EXPECT_EQ(result["words"], "yt-dlp was not updated. " + c.words);
        const Messages messages = log.messages();
        const auto failure = std::find_if(messages.begin(), messages.end(),
                                          [&](const std::string& m) { return m.starts_with(kYtdlpFailure); });
        ASSERT_NE(failure, messages.end());
        EXPECT_NE(failure->find(c.details), std::string::npos) << *failure;
        EXPECT_EQ(read_bytes(ytdlp_path()), kOldYtdlp);
        EXPECT_EQ(read_bytes(gallerydl_path()), kNewGallerydl);
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

TEST_F(UpdaterTest, AToolFolderThatCannotTakeTheFileIsNamed) {
    BackgroundLog log;
    {
        const test::FileSizeLimit full_disk(1000);
        updater().start_update_in_background(log.callback(), log.finished());
        ASSERT_TRUE(log.wait_until_released());
    }
    EXPECT_TRUE(log.result()["words"].get<std::string>().starts_with(
        "yt-dlp was not updated. Could not save the new yt-dlp in the tool folder " + (folder_ / "bin").string() +
        ": check that you may write to it and that the disk has room."))
        << log.result()["words"];
    EXPECT_EQ(read_bytes(ytdlp_path()), kOldYtdlp);
}

// A cancel ends the download at once wherever it waits, leaves the tool
// being replaced as it was, removes the partial file and skips what was
// still to come.
TEST_F(UpdaterTest, ACancelEndsTheRunningDownloadAndLeavesTheToolAsItWas) {
    struct Case {
        std::string name;
        std::string stalled_path;
        int stall_after;                              // bytes of the body sent before the stall
        std::function<bool()> is_waiting;  // true once the update waits at the stall
        Messages last_messages;
        std::string words;
        std::string ytdlp_after;
    };
    const std::vector<Case> cases = {
        {"in the middle of yt-dlp's body", "/cdn/yt-dlp_linux", 10000, [this] { return download_begun("yt-dlp"); },
         {kYtdlpSuccess[0], kYtdlpSuccess[1], "Update cancelled: yt-dlp was left as it was.\n"},
         "Update cancelled. The tools were left as they were.", kOldYtdlp},
        {"waiting for gallery-dl's release", "/api/releases/latest", 0,
         [this] {
             const auto requests = server_.requests();
             return std::count(requests.begin(), requests.end(), "/api/releases/latest") > 0;
         },
         joined(kYtdlpSuccess, {kGallerydlSuccess[0], kGallerydlSuccess[1],
                                "Update cancelled: gallery-dl was left as it was.\n"}),
         "Update cancelled. yt-dlp was updated; gallery-dl was left as it was.", kNewYtdlp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Json routes = good_routes();
        routes[c.stalled_path]["stall"] = 120;
        routes[c.stalled_path]["stall_after"] = c.stall_after;
        server_.set_routes(routes);
        Updater tools = updater();

        BackgroundLog log;
        tools.start_update_in_background(log.callback(), log.finished());
        ASSERT_TRUE(eventually(c.is_waiting));
        tools.cancel_update();
        ASSERT_TRUE(log.wait_until_released());

        const Messages messages = log.messages();
        EXPECT_EQ(messages, c.last_messages);
        const Json result = log.result();
        EXPECT_EQ(result["state"], "cancelled");
        EXPECT_EQ(result["ok"], false);
        EXPECT_EQ(result["words"], c.words);
        EXPECT_EQ(read_bytes(ytdlp_path()), c.ytdlp_after);
        EXPECT_EQ(read_bytes(gallerydl_path()), kOldGallerydl);
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }

    // With no update running, a cancel does nothing, and the next update runs.
    Updater tools = updater();
    tools.cancel_update();
    server_.set_routes(good_routes());
    BackgroundLog log;
    tools.start_update_in_background(log.callback(), log.finished());
    ASSERT_TRUE(log.wait_until_released());
    EXPECT_EQ(log.result()["state"], "ok");
}

// A log callback that holds the update thread at one message until let go:
// the update then has the tool folder, for as long as the test needs.
class HeldLog {
public:
    explicit HeldLog(std::string hold_at) : hold_at_(std::move(hold_at)) {}

    Updater::LogCallback callback() {
        return [this](const std::string& message) {
            std::unique_lock guard(lock_);
            messages_.push_back(message);
            if (message != hold_at_) return;
            held_ = true;
            changed_.notify_all();
            changed_.wait_for(guard, std::chrono::seconds(120), [&] { return let_go_; });
        };
    }
    bool wait_until_held() {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(60), [&] { return held_; });
    }
    void let_go() {
        std::lock_guard guard(lock_);
        let_go_ = true;
        changed_.notify_all();
    }
    Messages messages() {
        std::lock_guard guard(lock_);
        return messages_;
    }

private:
    std::string hold_at_;
    std::mutex lock_;  // guards everything below
    std::condition_variable changed_;
    Messages messages_;
    bool held_ = false;
    bool let_go_ = false;
};

// "Update tools" and the Tools panel install through one tool manager: while
// one has the tools, the other is refused in words, exactly one install
// happens, and the tool it replaced is kept for Go back.
TEST_F(UpdaterTest, UpdateToolsAndTheToolsPanelNeverInstallTogether) {
    ToolManager& tools = manager(sources());
    Updater update_tools(tools);

    // The panel's Get while "Update tools" runs.
    {
        HeldLog log("Download complete.\n");
        BackgroundLog finished;
        update_tools.start_update_in_background(log.callback(), finished.finished());
        ASSERT_TRUE(log.wait_until_held());
        try {
            tools.start_install({ToolId::ytdlp}, Channel::stable, {});
            ADD_FAILURE() << "the panel installed beside the update";
        } catch (const std::runtime_error& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with("The tools are busy: an update, ")) << error.what();
        }
        log.let_go();
        ASSERT_TRUE(eventually([&] { return !finished.result().is_null(); }));
        EXPECT_EQ(finished.result()["state"], "ok");
    }
    EXPECT_EQ(read_bytes(ytdlp_path()), kNewYtdlp);
    EXPECT_EQ(read_bytes(ytdlp_path().string() + ".previous"), kOldYtdlp);
    const auto requests = server_.requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "/cdn/yt-dlp_linux"), 1);

    // "Update tools" while the panel's Get runs: told in the log and in its
    // result, and nothing of it runs.
    SetUp();
    std::mutex lock;
    std::condition_variable changed;
    bool checking = false;
    bool let_go = false;
    std::optional<ToolsResult> panel_result;
    ToolManager::Callbacks panel;
    panel.progress = [&](const ToolProgress& progress) {
        std::unique_lock guard(lock);
        if (progress.stage != ToolStage::checking) return;
        checking = true;
        changed.notify_all();
        changed.wait_for(guard, std::chrono::seconds(120), [&] { return let_go; });
    };
    panel.finished = [&](const ToolsResult& result) {
        std::lock_guard guard(lock);
        panel_result = result;
        changed.notify_all();
    };
    tools.start_install({ToolId::ytdlp}, Channel::stable, panel);
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(60), [&] { return checking; }));
    }
    BackgroundLog refused;
    update_tools.start_update_in_background(refused.callback(), refused.finished());
    ASSERT_TRUE(refused.wait_until_released());
    ASSERT_EQ(refused.messages().size(), 1u);
    EXPECT_TRUE(refused.messages()[0].starts_with("The tools are busy: ")) << refused.messages()[0];
    EXPECT_EQ(refused.result()["state"], "error");
    EXPECT_TRUE(refused.result()["words"].get<std::string>().starts_with("The tools are busy: "));
    {
        std::unique_lock guard(lock);
        let_go = true;
        changed.notify_all();
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(60), [&] { return panel_result.has_value(); }));
    }
    EXPECT_EQ(panel_result->state, RunEnd::ok) << panel_result->words;
    EXPECT_EQ(read_bytes(gallerydl_path()), kOldGallerydl);
}

// A cancel that comes once yt-dlp is in place, before gallery-dl begins,
// leaves gallery-dl and says so: the update does not end as if all went well.
TEST_F(UpdaterTest, ACancelBetweenTheToolsLeavesTheSecondAndSaysSo) {
    Updater tools = updater();
    HeldLog log(std::string(42, '-') + "\n");
    BackgroundLog finished;
    tools.start_update_in_background(log.callback(), finished.finished());
    ASSERT_TRUE(log.wait_until_held());
    tools.cancel_update();
    log.let_go();
    ASSERT_TRUE(eventually([&] { return !finished.result().is_null(); }));
    EXPECT_EQ(finished.result()["state"], "cancelled");
    EXPECT_EQ(finished.result()["words"], "Update cancelled. yt-dlp was updated; gallery-dl was left as it was.");
    EXPECT_EQ(log.messages(), joined(kYtdlpSuccess, {"Update cancelled: gallery-dl was left as it was.\n"}));
    EXPECT_EQ(read_bytes(ytdlp_path()), kNewYtdlp);
    EXPECT_EQ(read_bytes(gallerydl_path()), kOldGallerydl);
}

// "Update tools" keeps what it replaced, so the Tools panel's Go back
// covers it, and the panel tells where each tool came from.
TEST_F(UpdaterTest, GoBackAfterUpdateToolsBringsBackTheToolsThatWereThere) {
    ToolManager& tools = manager(sources());
    BackgroundLog log;
    Updater(tools).start_update_in_background(log.callback(), log.finished());
    ASSERT_TRUE(log.wait_until_released());
    ASSERT_EQ(log.messages(), joined(kYtdlpSuccess, kGallerydlSuccess));

    for (const ToolStatus& status : tools.status()) {
        if (status.tool != ToolId::ytdlp && status.tool != ToolId::gallerydl) continue;
        SCOPED_TRACE(std::string(tool_name(status.tool)));
        EXPECT_TRUE(status.can_go_back);
        EXPECT_EQ(status.origin, ToolOrigin::updated);
    }
    tools.go_back(ToolId::ytdlp);
    tools.go_back(ToolId::gallerydl);
    EXPECT_EQ(read_bytes(ytdlp_path()), kOldYtdlp);
    EXPECT_EQ(read_bytes(gallerydl_path()), kOldGallerydl);
}

TEST(ToolVersion, IsTheFirstLineOfAToolThatEndsWellAndNothingElse) {
    ScratchFolder folder;
    struct Case {
        std::string name;
        std::string script;  // a shell script's body; empty: no program there
        std::optional<std::string> version;
    };
    // Traced: "  1.31.12 \r\nPython 3.11\n" has the first line "  1.31.12 \r", and without the
    // space and carriage return around it that is "1.31.12". Output alone is not enough: a tool
    // that prints a version but exits with 1, or does not end in time, gives none. In the last
    // script `exec` makes the sleep take the shell's place, so killing the tool ends the sleep as
    // well.
    const std::vector<Case> cases = {
        {"a version", "echo 2026.12.01", "2026.12.01"},
        {"spaces and more lines", "printf '  1.31.12 \\r\\nPython 3.11\\n'", "1.31.12"},
        {"missing", "", std::nullopt},
        {"a failure", "echo 2026.12.01; exit 1", std::nullopt},
        {"nothing printed", "true", std::nullopt},
        {"megabytes without a newline", "head -c 5000000 /dev/zero | tr '\\0' x", std::nullopt},
        {"a line that is no version", "printf 'v\\001\\n'", std::nullopt},
        {"never ends", "echo 1.0; exec sleep 60", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path tool = folder / "tool";
        // Takes away the script of the case before, so that the case with an empty script really
        // finds no program.
        fs::remove(tool);
        if (!c.script.empty()) {
            write_bytes(tool, "#!/bin/sh\n" + c.script + "\n");
            // A freshly written file need not be executable, and without that right each case
            // would look like a missing tool.
            fs::permissions(tool, fs::perms::owner_all);
        }
        // The limit checked below is far above the one-second time-out, to allow for a busy
        // machine, and well below the 60 seconds of the sleeping script, so waiting for that
        // script to end would be noticed.
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(tool_version(tool.string(), std::chrono::milliseconds(1000)), c.version);
        // A tool that never ends is killed at the time-out, not waited for.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    }
}

}  // namespace
}  // namespace tessary::engine
