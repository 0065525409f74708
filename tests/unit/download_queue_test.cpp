// The download queue against fake tools: order and limit, pause and resume,
// move, remove and retry, racing pages, a restart and a kill of the program
// mid-queue, a journal cut at every byte, and many entries at once. It runs
// on Linux and, cross-built, under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/queue/download_queue.hpp"
#include "fake_tools.hpp"
#ifndef _WIN32
#include "file_size_limit.hpp"
#endif
#include "helper_programs.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "platform/utf8_path.hpp"
#include "recording_front_end.hpp"
#include "scratch_folder.hpp"

using namespace tessary;
using namespace tessary::test;
using namespace std::chrono_literals;
using engine::DownloadQueue;
using engine::History;
namespace fs = std::filesystem;

namespace {

// Records what the queue tells the window.
class QueueEvents : public engine::QueueFrontEnd {
public:
    void queue_changed(const Json& summary, const Json& entries) override {
        std::lock_guard lock(mutex_);
        summaries_.push_back(summary);
        most_in_a_call_ = std::max(most_in_a_call_, entries.size());
        for (const Json& entry : entries) latest_[entry["id"].get<std::string>()] = entry;
        changed_.notify_all();
    }
    void queue_finished(const Json& counts) override {
        std::lock_guard lock(mutex_);
        finished_.push_back(counts);
        changed_.notify_all();
    }

    // Waits (bounded) until `condition` holds; false when it never did.
    bool wait_until(const std::function<bool()>& condition, std::chrono::seconds limit = 60s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, condition);
    }
    // Waits until the entry's newest state has this status.
    bool wait_for_status(const std::string& id, const std::string& status) {
        return wait_until([&] { return latest_.contains(id) && latest_[id].value("status", "") == status; });
    }
    std::vector<Json> summaries() {
        std::lock_guard lock(mutex_);
        return summaries_;
    }
    std::vector<Json> finished() {
        std::lock_guard lock(mutex_);
        return finished_;
    }
    Json latest(const std::string& id) {
        std::lock_guard lock(mutex_);
        return latest_[id];
    }

    // Guards everything below; wait_until's condition runs under it.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Json> summaries_;
    std::vector<Json> finished_;
    std::map<std::string, Json> latest_;
    std::size_t most_in_a_call_ = 0;
};

class QueueTest : public ::testing::Test {
protected:
    QueueTest() { open(); }
    ~QueueTest() override { close(); }

    // The program's objects over the journal in `data`, as startup makes them.
    void open() {
        history = std::make_unique<History>(data / "downloads.jsonl");
        engine::mark_interrupted_downloads(*history);
        downloader = std::make_unique<engine::Downloader>(platform::utf8_from_path(tools.bin()), front_end,
                                                          engine::DownloaderHooks{}, history.get());
        if (look_up_titles) prober = std::make_unique<engine::Prober>(platform::utf8_from_path(tools.bin() / "yt-dlp"));
        queue = std::make_unique<DownloadQueue>(*downloader, *history, events, nullptr, prober.get());
    }
    // The program's end, as startup ends it.
    void close() {
        if (!queue) return;
        queue->stop_for_exit();
        downloader->stop_all_for_exit(30s);
        downloader->wait_for_idle();
        if (prober) prober->stop_all();
        queue.reset();
        prober.reset();
        downloader.reset();
        history.reset();
    }

    // An address whose fake tool follows `lines`.
    std::string address(const std::string& name, const std::string& lines) {
        return "http://127.0.0.1/" + name + "?script=" + tools.script(name, lines);
    }
    // An address whose tool runs until release(name), then ends with `exit`.
    std::string held(const std::string& name, int exit = 0) {
        return address(name, "wait-for release-" + name + "\nexit " + std::to_string(exit));
    }
    void release(const std::string& name) { write_bytes(tools.bin() / ("release-" + name), ""); }

    std::string add(const std::string& url, const std::string& kind = "video") {
        return queue->enqueue(kind, url, options())["id"].get<std::string>();
    }
    Json options() const { return {{"save_path", platform::utf8_from_path(saves.path())}}; }

    // The entries' ids in the queue's run order.
    std::vector<std::string> run_order() {
        std::vector<std::string> ids;
        const Json listed = queue->list();
        for (const Json& entry : listed["entries"]) ids.push_back(entry["id"]);
        return ids;
    }
    std::string status(const std::string& id) { return history->entry(id).value_or(Json::object()).value("status", ""); }
    // Waits until `count` tools have started.
    bool tools_started(std::size_t count) {
        for (int wait = 0; wait < 6000; ++wait) {
            if (tools.calls().size() >= count) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // The addresses the tools were started with, in order.
    std::vector<std::string> started_names() {
        std::vector<std::string> names;
        for (const Json& call : tools.calls()) {
            const std::string url = call["args"].back();
            names.push_back(url.substr(url.find('/', 7) + 1, url.find('?') - url.find('/', 7) - 1));
        }
        return names;
    }

    ScratchFolder data;
    ScratchFolder saves;
    FakeToolFolder tools;
    RecordingFrontEnd front_end;
    QueueEvents events;
    std::unique_ptr<History> history;
    std::unique_ptr<engine::Downloader> downloader;
    std::unique_ptr<DownloadQueue> queue;
    std::unique_ptr<engine::Prober> prober;
    bool look_up_titles = false;  // the queue gets a prober at the next open()
};

TEST_F(QueueTest, EntriesRunInOrderWithinTheLimitAndALowerLimitWaitsForRunningEntriesToEnd) {
    queue->set_limit(2);
    std::vector<std::string> ids;
    for (const char* name : {"a", "b", "c", "d", "e"}) ids.push_back(add(held(name)));
    queue->start();
    ASSERT_TRUE(events.wait_until([&] { return events.latest_[ids[1]]["status"] == "running"; }));
    EXPECT_EQ(events.latest(ids[0])["job"], "video#1");
    EXPECT_EQ(events.latest(ids[1])["job"], "video#2");
    EXPECT_EQ(events.latest(ids[2])["status"], "queued");

    // Lowered while two run: nothing stops, and the next starts only once
    // one runs.
    queue->set_limit(1);
    const std::size_t lowered_at = events.summaries().size();
    release("a");
    ASSERT_TRUE(events.wait_for_status(ids[0], "finished"));
    release("b");
    ASSERT_TRUE(events.wait_for_status(ids[2], "running"));
    for (const char* name : {"c", "d", "e"}) release(name);
    ASSERT_TRUE(events.wait_until([&] { return !events.finished_.empty(); }));
    downloader->wait_for_idle();

    // Started in order (the job numbers count the starts); each tool ran once.
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(events.latest(ids[i])["job"], "video#" + std::to_string(i + 1));
    std::vector<std::string> names = started_names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    const std::vector<Json> summaries = events.summaries();
    for (std::size_t i = 0; i < summaries.size(); ++i)
        EXPECT_LE(summaries[i]["running"].get<int>(), i < lowered_at ? 2 : 1) << summaries[i];
    EXPECT_EQ(events.finished(), (std::vector<Json>{{{"saved", 5}, {"failed", 0}, {"cancelled", 0}}}));
    for (const std::string& id : ids) EXPECT_EQ(status(id), "finished");
    EXPECT_EQ(queue->list()["entries"], Json::array());
    EXPECT_THROW(queue->set_limit(0), std::invalid_argument);
    EXPECT_THROW(queue->set_limit(11), std::invalid_argument);
}

// The program-wide settings are the Downloader's at the entry's start, not
// at its queueing: an entry queued before they changed runs with the new.
TEST_F(QueueTest, AnEntryRunsWithTheProgramWideSettingsOfItsStart) {
    const std::string id = add(address("a", "exit 0"));
    engine::ProgramSettings settings;
    settings.proxy = "socks5://127.0.0.1:1080";
    settings.sleep_items = 7;
    downloader->set_program_settings(settings);
    queue->start();
    ASSERT_TRUE(events.wait_for_status(id, "finished"));
    downloader->wait_for_idle();
    const std::vector<std::string> args = tools.calls().at(0)["args"].get<std::vector<std::string>>();
    auto after = [&](const std::string& option) {
        const auto at = std::find(args.begin(), args.end(), option);
        return at == args.end() || at + 1 == args.end() ? std::string() : *(at + 1);
    };
    EXPECT_EQ(after("--proxy"), "socks5://127.0.0.1:1080");
    EXPECT_EQ(after("--sleep-interval"), "7");
}

TEST_F(QueueTest, APausedEntryEndsItsToolAndWaitsAndResumeRunsItAgainFromTheStart) {
    queue->set_limit(1);
    const std::string first = add(held("first"));
    const std::string second = add(held("second"));
    queue->start();
    ASSERT_TRUE(events.wait_for_status(first, "running"));
    ASSERT_TRUE(tools_started(1));
    queue->pause(second);  // waiting: paused at once
    EXPECT_EQ(events.latest(second)["status"], "paused");
    queue->pause(first);   // running: its tool ends
    ASSERT_TRUE(events.wait_for_status(first, "paused"));
    EXPECT_TRUE(process_ends_within(tools.calls().at(0)["pid"].get<long long>(), 10s));
    // Nothing runs while both wait for the user; no entry ended, so no
    // notice that the queue finished.
    EXPECT_EQ(queue->list()["running"], 0);
    EXPECT_EQ(queue->list()["paused"], 2);
    EXPECT_TRUE(events.finished().empty());

    queue->resume(first);
    ASSERT_TRUE(events.wait_for_status(first, "running"));
    release("first");
    ASSERT_TRUE(events.wait_for_status(first, "finished"));
    ASSERT_TRUE(events.wait_until([&] { return !events.finished_.empty(); }));
    EXPECT_EQ(events.finished()[0], (Json{{"saved", 1}, {"failed", 0}, {"cancelled", 0}}));
    EXPECT_EQ(started_names(), (std::vector<std::string>{"first", "first"}));
    EXPECT_EQ(status(second), "paused");
    EXPECT_THROW(queue->pause("no such entry"), std::invalid_argument);
}

TEST_F(QueueTest, MoveRemoveAndRetry) {
    queue->set_limit(1);
    const std::string a = add(held("a"));
    const std::string b = add(held("b", 2));
    const std::string c = add(held("c"));
    const std::string d = add(held("d"));
    queue->start();
    ASSERT_TRUE(events.wait_for_status(a, "running"));
    ASSERT_TRUE(tools_started(1));

    queue->move(d, -1);
    EXPECT_EQ(run_order(), (std::vector<std::string>{a, b, d, c}));
    queue->move(b, -1);  // already first of the waiting ones
    queue->move(c, +1);  // already last
    EXPECT_EQ(run_order(), (std::vector<std::string>{a, b, d, c}));
    EXPECT_THROW(queue->move(a, 1), std::invalid_argument);  // running

    queue->remove(c);  // waiting: gone from the history
    EXPECT_FALSE(history->entry(c));
    EXPECT_EQ(events.latest(c), (Json{{"id", c}, {"removed", true}}));
    queue->remove(a);  // running: cancelled, and kept as such
    ASSERT_TRUE(events.wait_for_status(a, "cancelled"));
    EXPECT_EQ(status(a), "cancelled");

    // b fails; d then runs; b tried again runs after d.
    release("b");
    ASSERT_TRUE(events.wait_for_status(b, "error"));
    ASSERT_TRUE(events.wait_for_status(d, "running"));
    EXPECT_THROW(queue->retry(d), std::invalid_argument);  // still in the queue
    tools.script("b", "exit 0");
    queue->retry(b);
    EXPECT_EQ(run_order(), (std::vector<std::string>{d, b}));
    release("d");
    ASSERT_TRUE(events.wait_for_status(b, "finished"));
    EXPECT_THROW(queue->retry(b), std::invalid_argument);  // it finished
    ASSERT_TRUE(events.wait_until([&] { return !events.finished_.empty(); }));
    EXPECT_EQ(events.finished().back(), (Json{{"saved", 2}, {"failed", 1}, {"cancelled", 1}}));
    EXPECT_EQ(started_names(), (std::vector<std::string>{"a", "b", "d", "b"}));
}

// Two pages pause, resume and cancel one entry at once: it ends in one
// state, with never two jobs for it.
TEST_F(QueueTest, PauseResumeAndCancelRacingOnOneEntryEndInOneState) {
    queue->set_limit(1);
    const std::string id = add(held("raced"));
    queue->start();
    ASSERT_TRUE(events.wait_for_status(id, "running"));
    std::atomic<bool> go{false};
    // A page's call; an error answer (the entry has left the queue) is fine.
    auto call = [](const std::function<void()>& action) {
        try {
            action();
        } catch (const std::invalid_argument&) {
        }
    };
    auto page = [&](bool pause_first) {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 30; ++i) {
            call([&] { pause_first ? queue->pause(id) : queue->resume(id); });
            const Json entry = *history->entry(id);
            if (entry["job"].is_string()) downloader->cancel_download(entry["job"]);  // the tab's Cancel
            call([&] { pause_first ? queue->resume(id) : queue->pause(id); });
        }
    };
    std::thread one(page, true);
    std::thread two(page, false);
    go = true;
    one.join();
    two.join();
    call([&] { queue->resume(id); });
    release("raced");
    ASSERT_TRUE(events.wait_until([&] { return !events.finished_.empty(); }));
    downloader->wait_for_idle();

    for (const Json& summary : events.summaries()) EXPECT_LE(summary["running"].get<int>(), 1) << summary;
    const std::string end = status(id);
    EXPECT_TRUE(end == "finished" || end == "cancelled") << end;  // a tab's cancel may have the last word
    EXPECT_EQ(events.latest(id)["status"], end);
    EXPECT_EQ(queue->list()["entries"], Json::array());
    EXPECT_EQ(events.finished().size(), 1u);
}

TEST_F(QueueTest, ARestartPausesWhatRanAndRunsWhatWasQueued) {
    queue->set_limit(1);
    const std::string ran = add(held("ran"));
    const std::string waited = add(held("waited"));
    const std::string paused = add(held("paused"));
    queue->pause(paused);
    queue->start();
    ASSERT_TRUE(events.wait_for_status(ran, "running"));
    close();  // the window closed
    {
        // The page says why the one that ran waits: "paused_at_exit".
        const History reread(data / "downloads.jsonl");
        EXPECT_EQ(reread.entry(ran)->value("status", ""), "paused");
        EXPECT_EQ(reread.entry(ran)->value("paused_at_exit", Json()), true);
        EXPECT_EQ(reread.entry(paused)->value("paused_at_exit", Json()), Json());
    }

    open();
    EXPECT_EQ(run_order(), (std::vector<std::string>{ran, waited, paused}));
    queue->start();
    ASSERT_TRUE(events.wait_for_status(waited, "running"));
    release("waited");
    ASSERT_TRUE(events.wait_for_status(waited, "finished"));
    EXPECT_EQ(status(ran), "paused");
    EXPECT_EQ(status(paused), "paused");
    queue->resume_all();
    EXPECT_EQ(history->entry(ran)->value("paused_at_exit", Json()), Json());
    release("ran");
    release("paused");
    // Both run at once now (no setting keeps the limit at 1).
    EXPECT_TRUE(events.wait_for_status(paused, "finished"));
    EXPECT_TRUE(events.wait_for_status(ran, "finished"));
}

// A waiting entry's row shows its title, looked up as a tab looks at its
// address (yt-dlp's kinds only), and kept in the entry across a restart.
TEST_F(QueueTest, WaitingEntriesGetTheirTitlesLookedUpAndKeepThemAcrossARestart) {
    close();
    look_up_titles = true;
    open();
    std::vector<std::string> ids;
    for (const std::string name : {"one", "two", "three", "four", "five"}) {
        const std::string title = "The title of " + name;
        ids.push_back(add(address(name, "out {\"title\":\"" + title + "\"}\\n\n")));
        queue->pause(ids.back());  // looked up, never run
    }
    const std::string image = add("http://127.0.0.1/picture.png", "image");
    queue->pause(image);
    queue->start();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::string title = "The title of " + std::vector<std::string>{"one", "two", "three", "four", "five"}[i];
        EXPECT_TRUE(events.wait_until([&] { return events.latest_[ids[i]].value("title", "") == title; })) << title;
    }
    close();
    open();
    EXPECT_EQ(history->entry(ids[0])->value("title", ""), "The title of one");
    EXPECT_EQ(queue->list()["entries"][4]["title"], "The title of five");
    EXPECT_EQ(history->entry(image)->value("title", ""), "");  // gallery-dl's kinds are not looked at
    for (const Json& call : tools.calls()) EXPECT_NE(call["args"].back(), "http://127.0.0.1/picture.png");
}

// The program the kill test kills: this test program started again with
// TESSARY_QUEUE_PROGRAM naming a data folder and a tool folder.
TEST(QueueProgram, RunsAQueueUntilKilledWhenStartedAsTheProgram) {
    const char* folders = std::getenv("TESSARY_QUEUE_PROGRAM");
    if (folders == nullptr) GTEST_SKIP() << "runs only as the kill test's program";
    const std::string text = folders;
    const fs::path data = platform::path_from_utf8(text.substr(0, text.find('\n')));
    const fs::path bin = platform::path_from_utf8(text.substr(text.find('\n') + 1));
    RecordingFrontEnd front_end;
    QueueEvents events;
    History history(data / "downloads.jsonl");
    engine::Downloader downloader(platform::utf8_from_path(bin), front_end, {}, &history);
    DownloadQueue queue(downloader, history, events);
    queue.set_limit(1);
    const Json options = {{"save_path", platform::utf8_from_path(data)}};
    for (const char* name : {"one", "two", "three"})
        queue.enqueue("video", "http://127.0.0.1/" + std::string(name) + "?script=" + platform::utf8_from_path(bin / name),
                      options);
    queue.start();
    // Killed while "one" runs; bounded, so a program left behind ends.
    std::this_thread::sleep_for(2min);
}

TEST_F(QueueTest, AKillMidQueueLeavesTheRunningEntryPausedAndTheRestQueued) {
    for (const char* name : {"one", "two", "three"}) write_bytes(tools.bin() / name, "wait-for release-all\nexit 0");
    close();
    platform::LaunchOptions launch;
    launch.argv = {platform::utf8_from_path(this_program()), "--gtest_filter=QueueProgram.*"};
    launch.environment = platform::current_environment();
    launch.environment["TESSARY_QUEUE_PROGRAM"] =
        platform::utf8_from_path(data.path()) + "\n" + platform::utf8_from_path(tools.bin());
    launch.capture_output = false;
    auto program = platform::Process::start(launch);
    bool one_runs = false;
    for (int wait = 0; wait < 3000 && !one_runs; ++wait) {
        one_runs = tools.calls().size() == 1;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(one_runs);
    ASSERT_TRUE(process_is_running(program->id())) << "the program ended before it was killed";
    program->kill_tree();
    EXPECT_NE(program->wait(), 0);
    // On POSIX the tool runs in a process group of its own and outlives the
    // program; on Windows the program's job object ends it too.
    write_bytes(tools.bin() / "release-all", "");
    EXPECT_TRUE(process_ends_within(tools.calls().at(0)["pid"].get<long long>(), 30s));

    open();
    const Json listed = queue->list();
    ASSERT_EQ(listed["entries"].size(), 3u);
    EXPECT_EQ(listed["entries"][0]["status"], "paused");
    EXPECT_EQ(listed["entries"][0]["paused_at_exit"], true);
    EXPECT_EQ(listed["entries"][1]["status"], "queued");
    EXPECT_EQ(listed["entries"][2]["status"], "queued");
    const std::string one = listed["entries"][0]["id"];
    queue->start();
    ASSERT_TRUE(events.wait_until([&] { return !events.finished_.empty(); }));
    EXPECT_EQ(events.finished()[0], (Json{{"saved", 2}, {"failed", 0}, {"cancelled", 0}}));
    EXPECT_EQ(status(one), "paused");
    queue->resume(one);
    ASSERT_TRUE(events.wait_for_status(one, "finished"));
}

TEST_F(QueueTest, AJournalCutAtAnyByteLoadsAndLosesAtMostTheTornRecord) {
    const std::string a = add(held("a"));
    const std::string b = add(held("b"));
    add(held("c"));
    queue->pause(b);
    queue->move(b, -1);
    queue->remove(a);
    close();
    const std::string journal = read_bytes(data / "downloads.jsonl");
    ASSERT_GT(journal.size(), 500u);

    ScratchFolder cut_folder;
    const fs::path cut = cut_folder / "downloads.jsonl";
    auto load = [&](const std::string& bytes) {
        write_bytes(cut, bytes);
        History cut_history(cut);
        engine::mark_interrupted_downloads(cut_history);
        engine::Downloader idle(platform::utf8_from_path(tools.bin()), front_end, {}, &cut_history);
        QueueEvents quiet;
        DownloadQueue cut_queue(idle, cut_history, quiet);
        EXPECT_EQ(cut_history.load_messages(), std::vector<std::string>{}) << "cut at " << bytes.size();
        return cut_queue.list();
    };
    for (std::size_t length = 0; length <= journal.size(); ++length) {
        const std::string bytes = journal.substr(0, length);
        const std::size_t whole = bytes.rfind('\n') == std::string::npos ? 0 : bytes.rfind('\n') + 1;
        // A last record cut just before its line end is whole, and kept.
        const bool last_is_whole = Json::accept(bytes.substr(whole));
        ASSERT_EQ(load(bytes), load(last_is_whole ? bytes + "\n" : bytes.substr(0, whole))) << "cut at " << length;
    }
}

// Each entry starts a tool: under Wine a start takes about a quarter of a
// second where Linux takes a few milliseconds, so the Windows run has fewer
// entries, still many times the limit.
#ifdef _WIN32
constexpr int many_entries = 200;
#else
constexpr int many_entries = 1000;
#endif

TEST_F(QueueTest, ManyEntriesFailingAtOnceAllEndAsErrorsWithOneNotice) {
    queue->set_limit(10);
    const std::string fails = address("fails", "exit 2");
    const Json added = queue->enqueue_many("video", Json(std::vector<std::string>(many_entries, fails)), options());
    ASSERT_EQ(added["added"].size(), std::size_t{many_entries});
    queue->start();
    ASSERT_TRUE(events.wait_until([&] { return !events.finished_.empty(); }, 300s));
    downloader->wait_for_idle();
    EXPECT_EQ(events.finished(), (std::vector<Json>{{{"saved", 0}, {"failed", many_entries}, {"cancelled", 0}}}));
    for (const Json& id : added["added"]) EXPECT_EQ(status(id), "error");
    EXPECT_EQ(queue->list()["entries"], Json::array());
    for (const Json& summary : events.summaries()) EXPECT_LE(summary["running"].get<int>(), 10);
}

// The disk fills during a download: the entry ends failed, its report says
// why, and the queue goes on with the next.
TEST_F(QueueTest, ADiskThatFillsEndsTheEntryWithTheReportSayingSo) {
    queue->set_limit(1);
    const std::string full =
        add(address("full", "out [download]  12.0% of 10.00MiB\\n\n"
                            "out ERROR: unable to write data: [Errno 28] No space left on device\\n\nexit 1"));
    const std::string next = add(address("next", "exit 0"));
    queue->start();
    ASSERT_TRUE(events.wait_until([&] { return !events.finished_.empty(); }));
    EXPECT_EQ(events.finished()[0], (Json{{"saved", 1}, {"failed", 1}, {"cancelled", 0}}));
    const Json report = history->entry(full)->at("report");
    EXPECT_EQ(report["failure"]["kind"], "disk_full") << report;
    EXPECT_EQ(status(next), "finished");
}

TEST_F(QueueTest, TenThousandAddressesAreKeptWholeAndTheQueueRefusesMoreInWords) {
    // Older downloads that the history may drop for room; queue entries it keeps.
    const std::string url = address("many", "exit 0");
    std::vector<std::string> urls(DownloadQueue::max_batch, url);
    urls[17] = "ftp://example.invalid/file";
    const Json result = queue->enqueue_many("video", Json(urls), options());
    EXPECT_EQ(result["added"].size(), urls.size() - 1);
    ASSERT_EQ(result["refused"].size(), 1u);
    EXPECT_EQ(result["refused"][0]["url"], urls[17]);
    EXPECT_FALSE(result["refused"][0]["error"].get<std::string>().empty());
    // The window hears of every one, in calls it can take one at a time.
    EXPECT_TRUE(events.wait_until([&] { return events.latest_.size() == urls.size() - 1; }));
    std::unique_lock lock(events.mutex_);
    EXPECT_LE(events.most_in_a_call_, 250u);
    lock.unlock();

    queue->enqueue("video", url, options());  // the last place
    try {
        queue->enqueue("video", url, options());
        ADD_FAILURE() << "the queue took more than it holds";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("10000 downloads"), std::string::npos) << e.what();
    }
    EXPECT_THROW(queue->enqueue_many("video", Json(std::vector<std::string>(DownloadQueue::max_batch + 1, url)), options()),
                 std::invalid_argument);
    EXPECT_THROW(queue->enqueue("film", url, options()), std::invalid_argument);
    EXPECT_THROW(queue->enqueue("video", url, Json::object()), std::invalid_argument);  // no save folder
    close();
    open();
    EXPECT_EQ(queue->list()["queued"], DownloadQueue::max_entries);
    // The last to the front and the first to the end, one step each, kept
    // across a restart.
    std::vector<std::string> order = run_order();
    const std::string first = order.front();
    const std::string second = order[1];
    const std::string last = order.back();
    queue->move_to(last, DownloadQueue::End::top);
    queue->move_to(first, DownloadQueue::End::bottom);
    queue->move_to(last, DownloadQueue::End::top);  // already there
    close();
    open();
    order = run_order();
    EXPECT_EQ(order.front(), last);
    EXPECT_EQ(order[1], second);
    EXPECT_EQ(order.back(), first);
    EXPECT_EQ(order.size(), DownloadQueue::max_entries);
}

// While the queue runs an image or profile entry under its fixed job id, the
// tab's own start under that id is refused in the user's words: the entry
// keeps its job, and its Pause still ends that job. Then the tab starts.
TEST_F(QueueTest, ATabsStartUnderAFixedIdThatTheQueueRunsIsRefusedAndThePauseStillReachesTheQueuesJob) {
    struct Case {
        std::string kind;
        std::string label;  // the tab's, as the page shows it
    };
    for (const Case& c : {Case{"image", "Images"}, Case{"profile", "Profile"}}) {
        SCOPED_TRACE(c.kind);
        const std::string words = "A download from the queue runs in the " + c.label +
                                  " tab now. Wait for it to end, or pause it in the Downloads panel.";
        const std::string tab_url = address("tab-" + c.kind, "exit 0");
        auto tab_start = [&] {
            if (c.kind == "profile") return downloader->start_profile_scrape("profile", tab_url, options());
            downloader->start_download("image", tab_url, options(), engine::DownloadKind::image);
        };
        auto tab_finished = [&](const std::vector<FrontEndCall>& calls) {
            return std::any_of(calls.begin(), calls.end(), [&](const FrontEndCall& call) {
                return call.is_final_status() && call.tab_id == c.kind && call.record["status"] == "finished";
            });
        };
        const std::size_t calls_before = tools.calls().size();
        const std::string entry = add(held("queued-" + c.kind), c.kind);
        queue->start();
        ASSERT_TRUE(events.wait_for_status(entry, "running"));
        ASSERT_TRUE(tools_started(calls_before + 1));

        EXPECT_EQ(downloader->tab_start_refusal(c.kind), words);  // what the tab's check says
        try {
            tab_start();
            ADD_FAILURE() << "the tab took over the queue's job id";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), words);
        }
        queue->pause(entry);
        ASSERT_TRUE(events.wait_for_status(entry, "paused"));
        EXPECT_TRUE(process_ends_within(tools.calls().at(calls_before)["pid"].get<long long>(), 10s));

        EXPECT_EQ(downloader->tab_start_refusal(c.kind), std::nullopt);
        tab_start();
        ASSERT_TRUE(front_end.wait_until(tab_finished));
        EXPECT_EQ(status(entry), "paused");
    }
    // A profile scrape runs gallery-dl, then yt-dlp; the paused one ended in
    // its first phase.
    EXPECT_EQ(started_names(),
              (std::vector<std::string>{"queued-image", "tab-image", "queued-profile", "tab-profile", "tab-profile"}));
}

TEST_F(QueueTest, AQueuedImageEntryWaitsWhileTheTabsImageJobRunsAndRunsAfterIt) {
    downloader->start_download("image", held("tab"), options(), engine::DownloadKind::image);
    const std::string entry = add(held("queued"), "image");
    const std::string video = add(held("video"));
    queue->start();
    ASSERT_TRUE(events.wait_for_status(video, "running"));  // the queue runs, only the image entry waits
    ASSERT_TRUE(tools_started(2));
    EXPECT_EQ(status(entry), "queued");
    release("tab");
    ASSERT_TRUE(events.wait_for_status(entry, "running"));
    EXPECT_EQ(front_end.final_statuses("image"), (std::vector<std::string>{"finished"}));
    release("queued");
    release("video");
    ASSERT_TRUE(events.wait_until([&] { return !events.finished_.empty(); }));
    EXPECT_EQ(events.finished()[0], (Json{{"saved", 2}, {"failed", 0}, {"cancelled", 0}}));
    EXPECT_EQ(started_names().back(), "queued");
}

// The tab starts in the gap between the queue's look at the fixed id and its
// start call (made here from the queue's news that the entry runs, which
// comes in that gap): the downloader refuses the queue's start, so the tab
// keeps its job, and the entry waits again, not failed, until that job ends.
TEST_F(QueueTest, ATabsStartInTheGapBeforeTheQueuesStartKeepsItsJobAndTheEntryWaitsForIt) {
    struct TabStartsInTheGap : QueueEvents {
        std::function<void()> when_running;  // guarded by mutex_
        void queue_changed(const Json& summary, const Json& entries) override {
            QueueEvents::queue_changed(summary, entries);
            std::function<void()> hook;
            {
                std::lock_guard lock(mutex_);
                for (const Json& entry : entries)
                    if (entry.value("status", "") == "running") hook = std::exchange(when_running, nullptr);
            }
            if (hook) hook();
        }
    } gap_events;
    // A queue that tells gap_events, ended before they are.
    queue.reset();
    queue = std::make_unique<DownloadQueue>(*downloader, *history, gap_events);
    struct Finally {
        std::function<void()> action;
        ~Finally() { action(); }
    } close_first{[this] { close(); }};

    const std::string tab_url = held("tab");
    gap_events.when_running = [&] {
        downloader->start_download("image", tab_url, options(), engine::DownloadKind::image);
    };
    const std::string entry = add(held("queued"), "image");
    queue->start();  // the refusal is handled before start() returns
    EXPECT_EQ(status(entry), "queued");
    EXPECT_EQ(gap_events.latest(entry)["status"], "queued");
    EXPECT_EQ(queue->list()["running"], 0);
    ASSERT_TRUE(tools_started(1));
    EXPECT_EQ(started_names(), (std::vector<std::string>{"tab"}));

    release("tab");
    ASSERT_TRUE(gap_events.wait_for_status(entry, "running"));
    release("queued");
    ASSERT_TRUE(gap_events.wait_until([&] { return !gap_events.finished_.empty(); }));
    EXPECT_EQ(gap_events.finished()[0], (Json{{"saved", 1}, {"failed", 0}, {"cancelled", 0}}));
    EXPECT_EQ(status(entry), "finished");
    EXPECT_EQ(front_end.final_statuses("image"), (std::vector<std::string>{"finished", "finished"}));
    EXPECT_EQ(started_names(), (std::vector<std::string>{"tab", "queued"}));
}

#ifndef _WIN32
// The disk is full (a file-size limit) when entries are added: the queue
// refuses them in words and keeps nothing of them, in the history's memory
// either, and adds again once there is room.
TEST_F(QueueTest, EntriesTheJournalCannotKeepAreRefusedAndLeaveNothingBehind) {
    const std::string kept = add(held("kept"));
    const std::size_t history_size = history->size();
    const Json listed = queue->list();
    const std::vector<std::string> refused = {held("refused-0"), held("refused-1"), held("refused-2")};
    {
        const FileSizeLimit full_disk(fs::file_size(data / "downloads.jsonl"));
        try {
            add(refused[0]);
            ADD_FAILURE() << "an entry the journal did not keep was added";
        } catch (const std::invalid_argument& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with("The download could not be added to the history: ")) << e.what();
            EXPECT_TRUE(std::string(e.what()).ends_with("File too large")) << e.what();
        }
        try {
            queue->enqueue_many("video", Json::array({refused[1], refused[2]}), options());
            ADD_FAILURE() << "entries the journal did not keep were added";
        } catch (const std::invalid_argument& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with("The downloads could not be added to the history: "))
                << e.what();
        }
    }
    EXPECT_EQ(history->size(), history_size);
    EXPECT_EQ(queue->list(), listed);
    EXPECT_EQ(events.latest_.size(), 1u);  // the window heard of the kept entry only

    const std::string added_after = add(held("after"));
    close();
    open();
    EXPECT_EQ(run_order(), (std::vector<std::string>{kept, added_after}));
}
#endif

}  // namespace
