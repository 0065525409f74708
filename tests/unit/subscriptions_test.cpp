// Followed sources against the fake yt-dlp, whose listing the test writes
// and changes between checks: what the first check takes, what later ones
// take, items set aside, the schedule on a clock the test sets, a restart
// after a kill between the queue's write and the archive's, an unfollow
// during a check, and follows refused in words.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "engine/queue/download_queue.hpp"
#include "engine/subscriptions/subscriptions.hpp"
#include "fake_tools.hpp"
#include "helper_programs.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "platform/utf8_path.hpp"
#include "recording_front_end.hpp"
#include "scratch_folder.hpp"

using namespace tessary;
using namespace tessary::test;
using namespace std::chrono_literals;
using engine::Subscription;
namespace fs = std::filesystem;

namespace {

class NoQueueEvents : public engine::QueueFrontEnd {
public:
    void queue_changed(const Json&, const Json&) override {}
    void queue_finished(const Json&) override {}
};

class SubscriptionEvents : public engine::SubscriptionsFrontEnd {
public:
    void subscriptions_changed(const Json&) override {}
    void subscription_found(const Json& subscription, int count) override {
        std::lock_guard lock(mutex_);
        found_.push_back({subscription["name"].get<std::string>(), count});
    }
    std::vector<std::pair<std::string, int>> found() {
        std::lock_guard lock(mutex_);
        return found_;
    }

private:
    std::mutex mutex_;  // guards found_
    std::vector<std::pair<std::string, int>> found_;
};

constexpr std::int64_t hour = 60LL * 60 * 1000;

// A script line that writes `json` and a line end: the fake tool's "out"
// reads backslashes as escapes, and a Windows path in the JSON has them.
std::string out_line(const Json& json) {
    std::string line = "out ";
    for (char c : json.dump()) {
        if (c == '\\') line += '\\';
        line += c;
    }
    return line + "\\n";
}

class SubscriptionsTest : public ::testing::Test {
protected:
    SubscriptionsTest() { open(); }
    ~SubscriptionsTest() override { close(); }

    void open() {
        history = std::make_unique<engine::History>(data / "downloads.jsonl");
        downloader = std::make_unique<engine::Downloader>(platform::utf8_from_path(tools.bin()), front_end,
                                                          engine::DownloaderHooks{}, history.get());
        queue = std::make_unique<engine::DownloadQueue>(*downloader, *history, queue_events);
        engine::SubscriptionsSetup setup;
        setup.tools = {platform::utf8_from_path(tools.bin() / "yt-dlp"),
                       platform::utf8_from_path(tools.bin() / "gallery-dl")};
        setup.clock = [this] { return now.load(); };
        setup.pause_between_sources = 0ms;
        subscriptions = std::make_unique<engine::Subscriptions>(data.path(), *queue, *history, events, setup);
        subscriptions->start();
    }
    void close() {
        if (!subscriptions) return;
        subscriptions.reset();
        queue->stop_for_exit();
        downloader->stop_all_for_exit(30s);
        downloader->wait_for_idle();
        queue.reset();
        downloader.reset();
        history.reset();
    }

    // The source's listing: yt-dlp's flat description of these items, the
    // newest first. Each item downloads with `item_script` (nothing: at once).
    void list(const std::vector<std::string>& names, const std::string& item_script = "") {
        Json entries = Json::array();
        for (const std::string& name : names) {
            const std::string script = tools.script("item-" + name, item_script);
            entries.push_back({{"id", name}, {"title", "Item " + name}, {"url", "http://127.0.0.1/" + name + "?script=" + script}});
        }
        const Json description = {{"_type", "playlist"}, {"title", "The channel"}, {"entries", entries}};
        tools.script("source", out_line(description));
    }
    std::string source() const { return "http://127.0.0.1/source?script=" + (tools.root() / "source").string(); }

    std::string follow(const Json& take) {
        const Json options = {{"save_path", platform::utf8_from_path(saves.path())}};
        return subscriptions->follow("video_playlist", source(), options, take)["id"];
    }
    bool settle() { return subscriptions->wait_until_idle(60s); }

    // The names of the queue's entries, in run order.
    std::vector<std::string> queued() {
        std::vector<std::string> names;
        const Json listed = queue->list();
        for (const Json& entry : listed["entries"]) {
            const std::string address = entry["address"];
            names.push_back(address.substr(17, address.find('?') - 17));
        }
        return names;
    }
    Json subscription(const std::string& id) {
        const Json listed = subscriptions->list();
        for (const Json& one : listed["subscriptions"])
            if (one["id"] == id) return one;
        return nullptr;
    }

    ScratchFolder data;
    ScratchFolder saves;
    FakeToolFolder tools;
    RecordingFrontEnd front_end;
    NoQueueEvents queue_events;
    SubscriptionEvents events;
    std::atomic<std::int64_t> now{1000 * hour};
    std::unique_ptr<engine::History> history;
    std::unique_ptr<engine::Downloader> downloader;
    std::unique_ptr<engine::DownloadQueue> queue;
    std::unique_ptr<engine::Subscriptions> subscriptions;
};

TEST_F(SubscriptionsTest, FromNowTakesNothingAndEachLaterCheckTakesExactlyWhatIsNewOldestFirst) {
    list({"c", "b", "a"});
    const std::string id = follow({{"take", "from_now"}});
    ASSERT_TRUE(settle());
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(subscription(id)["name"], "The channel");
    EXPECT_EQ(subscription(id)["last_result"], "nothing");

    list({"e", "d", "c", "b", "a"});
    subscriptions->check_now(id);
    ASSERT_TRUE(settle());
    EXPECT_EQ(queued(), (std::vector<std::string>{"d", "e"}));
    EXPECT_EQ(subscription(id)["taken"], 2);
    EXPECT_EQ(events.found(), (std::vector<std::pair<std::string, int>>{{"The channel", 2}}));
    // The entries keep the item's title and the subscription's choices.
    const Json entry = queue->list()["entries"][0];
    EXPECT_EQ(entry["title"], "Item d");
    EXPECT_EQ(entry["kind"], "video");
    EXPECT_EQ(entry["options"]["save_path"], platform::utf8_from_path(saves.path()));

    subscriptions->check_now(id);
    ASSERT_TRUE(settle());
    EXPECT_EQ(queued().size(), 2u);
    EXPECT_EQ(subscription(id)["last_result"], "nothing");
}

TEST_F(SubscriptionsTest, TheFirstCheckTakesTheNewestNOrEverything) {
    list({"d", "c", "b", "a"});
    follow({{"take", "newest"}, {"count", 2}});
    ASSERT_TRUE(settle());
    EXPECT_EQ(queued(), (std::vector<std::string>{"c", "d"}));

    // A second source, everything: all four, oldest first.
    close();
    fs::remove(data / "subscriptions.jsonl");
    fs::remove(data / "subscription-items.jsonl");
    fs::remove(data / "downloads.jsonl");
    open();
    follow({{"take", "everything"}});
    ASSERT_TRUE(settle());
    EXPECT_EQ(queued(), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(SubscriptionsTest, AnItemForMembersOnlyIsSetAsideOnceAndNeverQueuedAgain) {
    list({"b", "a"}, "out ERROR: [youtube] x: Join this channel to get access to members-only content like this video\\n\nexit 1");
    const std::string id = follow({{"take", "everything"}});
    ASSERT_TRUE(settle());
    ASSERT_EQ(queued().size(), 2u);
    queue->start();
    for (int wait = 0; wait < 600 && !queue->list()["entries"].empty(); ++wait) std::this_thread::sleep_for(100ms);
    // Ended entries leave the queue's list but stay in the history.
    ASSERT_TRUE(queue->list()["entries"].empty());
    for (int round = 0; round < 2; ++round) {
        subscriptions->check_now(id);
        ASSERT_TRUE(settle());
    }
    EXPECT_EQ(subscription(id)["set_aside"], 2);
    EXPECT_EQ(subscription(id)["taken"], 0);
    EXPECT_TRUE(queue->list()["entries"].empty());
    EXPECT_EQ(tools.calls_of("yt-dlp").size(), 2u + 3u);  // two downloads, three listings
}

TEST_F(SubscriptionsTest, AKillBetweenTheQueuesWriteAndTheArchivesLosesNothingAndQueuesNothingTwice) {
    list({"b", "a"});
    const std::string id = follow({{"take", "everything"}});
    ASSERT_TRUE(settle());
    ASSERT_EQ(queued().size(), 2u);
    // As if the program was killed after the queue wrote its entries: the
    // archive's lines never reached the disk.
    close();
    fs::resize_file(data / "subscription-items.jsonl", 0);
    open();
    list({"c", "b", "a"});
    subscriptions->check_now(id);
    ASSERT_TRUE(settle());
    EXPECT_EQ(queued(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(subscription(id)["taken"], 3);
}

TEST_F(SubscriptionsTest, UnfollowingDuringACheckStopsItAndQueuesNothing) {
    list({"a"});
    tools.script("source", "wait-for release-listing\n" +
                               out_line({{"_type", "playlist"}, {"entries", {{{"url", "http://127.0.0.1/a"}}}}}));
    const std::string id = follow({{"take", "everything"}});
    for (int wait = 0; wait < 600 && tools.calls_of("yt-dlp").empty(); ++wait) std::this_thread::sleep_for(10ms);
    subscriptions->unfollow(id);
    write_bytes(tools.bin() / "release-listing", "");
    ASSERT_TRUE(settle());
    EXPECT_TRUE(queued().empty());
    EXPECT_TRUE(subscriptions->list()["subscriptions"].empty());
}

TEST_F(SubscriptionsTest, TheScheduleChecksWhatIsDueOnceAndMissedChecksAtTheStart) {
    list({"a"});
    const std::string id = follow({{"take", "from_now"}});
    ASSERT_TRUE(settle());
    const std::size_t listings = tools.calls_of("yt-dlp").size();
    auto listed = [&] { return tools.calls_of("yt-dlp").size() - listings; };

    now += 5 * hour;  // within the six hours
    subscriptions->look_at_schedule();
    ASSERT_TRUE(settle());
    EXPECT_EQ(listed(), 0u);

    now += 2 * hour;
    subscriptions->look_at_schedule();
    ASSERT_TRUE(settle());
    subscriptions->look_at_schedule();
    ASSERT_TRUE(settle());
    EXPECT_EQ(listed(), 1u);

    // A check starts on the worker: its listing shows that it began, and
    // the settle that it ended (with its time recorded).
    const auto wait_for_listings = [&](std::size_t count) {
        for (int wait = 0; wait < 600 && listed() < count; ++wait) std::this_thread::sleep_for(10ms);
        return settle();
    };
    // Paused: nothing; resumed when a check is due: at once.
    subscriptions->pause(id);
    now += 10 * hour;
    subscriptions->look_at_schedule();
    ASSERT_TRUE(settle());
    EXPECT_EQ(listed(), 1u);
    subscriptions->resume(id);
    ASSERT_TRUE(wait_for_listings(2));
    EXPECT_EQ(listed(), 2u);

    // Missed while the program was closed: at the start.
    close();
    now += 7 * hour;
    open();
    ASSERT_TRUE(wait_for_listings(3));
    EXPECT_EQ(listed(), 3u);

    // The clock set back: one check, then the interval again.
    now -= 100 * hour;
    subscriptions->look_at_schedule();
    ASSERT_TRUE(settle());
    subscriptions->look_at_schedule();
    ASSERT_TRUE(settle());
    EXPECT_EQ(listed(), 4u);
}

// The program for the kill test: follows `sources_in_kill_test` sources of
// `items_per_source` items each, their checks running one after the other,
// until it is killed.
constexpr int sources_in_kill_test = 20;
constexpr int items_per_source = 20;

TEST(SubscriptionsProgram, FollowsAndChecksUntilKilledWhenStartedAsTheProgram) {
    const char* folders = std::getenv("TESSARY_SUBSCRIPTIONS_PROGRAM");
    if (folders == nullptr) GTEST_SKIP() << "runs only as the kill test's program";
    const std::string text = folders;
    const fs::path data = platform::path_from_utf8(text.substr(0, text.find('\n')));
    // The sources' scripts lie in this folder.
    const std::string scripts = text.substr(text.find('\n') + 1);
    RecordingFrontEnd front_end;
    NoQueueEvents queue_events;
    SubscriptionEvents events;
    engine::History history(data / "downloads.jsonl");
    engine::Downloader downloader(platform::utf8_from_path(data / "bin"), front_end, {}, &history);
    engine::DownloadQueue queue(downloader, history, queue_events);
    engine::SubscriptionsSetup setup;
    setup.tools.ytdlp_path = platform::utf8_from_path(data / "bin" / "yt-dlp");
    setup.pause_between_sources = 0ms;
    engine::Subscriptions subscriptions(data, queue, history, events, setup);
    subscriptions.start();
    const Json options = {{"save_path", platform::utf8_from_path(data)}};
    for (int source = 0; source < sources_in_kill_test; ++source)
        subscriptions.follow("video_playlist",
                             "http://127.0.0.1/source" + std::to_string(source) + "?script=" + scripts + "/source" +
                                 std::to_string(source),
                             options, {{"take", "everything"}});
    // Killed meanwhile; bounded, so a program left behind ends.
    std::this_thread::sleep_for(2min);
}

TEST_F(SubscriptionsTest, AKillAtAnyMomentOfTheChecksNeitherLosesAnItemNorQueuesOneTwice) {
    for (int source = 0; source < sources_in_kill_test; ++source) {
        Json entries = Json::array();
        for (int item = 0; item < items_per_source; ++item)
            entries.push_back({{"url", "http://127.0.0.1/s" + std::to_string(source) + "-" + std::to_string(item)}});
        tools.script("source" + std::to_string(source), out_line({{"_type", "playlist"}, {"entries", entries}}));
    }
    // The program's own tool folder: its calls are counted apart.
    fs::copy(tools.bin(), data / "bin", fs::copy_options::copy_symlinks | fs::copy_options::recursive);
    std::mt19937 random(std::random_device{}());
    for (int round = 0; round < 8; ++round) {
        close();
        for (const char* file : {"downloads.jsonl", "subscriptions.jsonl", "subscription-items.jsonl", "bin/calls.jsonl"})
            fs::remove(data / file);
        platform::LaunchOptions launch;
        launch.argv = {platform::utf8_from_path(this_program()), "--gtest_filter=SubscriptionsProgram.*"};
        launch.environment = platform::current_environment();
        launch.environment["TESSARY_SUBSCRIPTIONS_PROGRAM"] =
            platform::utf8_from_path(data.path()) + "\n" + platform::utf8_from_path(tools.root());
        launch.capture_output = false;
        auto program = platform::Process::start(launch);
        // At a moment anywhere from the first follow to the last check.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 400)(random)));
        program->kill_tree();
        program->wait();

        open();
        subscriptions->check_now("");
        ASSERT_TRUE(settle());
        std::map<std::string, int> queued_items;
        for (const Json& entry : history->entries())
            if (entry.contains("item")) ++queued_items[entry["item"].get<std::string>()];
        const std::size_t followed = subscriptions->list()["subscriptions"].size();
        EXPECT_EQ(queued_items.size(), followed * items_per_source) << "round " << round;
        for (const auto& [item, times] : queued_items) EXPECT_EQ(times, 1) << item << ", round " << round;
    }
}

TEST(SubscriptionRules, WhenACheckIsDue) {
    Subscription base;
    base.last_check_ms = 100 * hour;
    base.first_check_done = true;
    struct Case {
        const char* what;
        std::int64_t last_check;
        bool paused;
        int failures;
        std::int64_t now;
        bool due;
    };
    const Case cases[] = {
        {"never checked", 0, false, 0, 1, true},
        {"within the interval", 100 * hour, false, 0, 105 * hour, false},
        {"the interval passed", 100 * hour, false, 0, 106 * hour, true},
        {"paused", 0, true, 0, 200 * hour, false},
        {"the clock set back", 100 * hour, false, 0, 90 * hour, true},
        {"failing: checked less often", 100 * hour, false, 3, 110 * hour, false},
        {"failing, after four intervals", 100 * hour, false, 3, 124 * hour, true},
    };
    for (const Case& c : cases) {
        Subscription one = base;
        one.last_check_ms = c.last_check;
        one.paused = c.paused;
        one.failures_in_row = c.failures;
        EXPECT_EQ(engine::check_due(one, c.now), c.due) << c.what;
    }
}

TEST_F(SubscriptionsTest, FollowsThatCannotWorkAreRefusedInWords) {
    list({"a"});
    const Json options = {{"save_path", platform::utf8_from_path(saves.path())}};
    follow({{"take", "newest"}});
    struct Case {
        const char* tab;
        std::string address;
        Json options;
        Json take;
        const char* words;
    };
    const Case cases[] = {
        
        {"nonsense", source(), options, nullptr, "There is no kind of download called"},
        {"video", "ftp://127.0.0.1/x", options, nullptr, "http"},
        {"video", source(), Json::object(), nullptr, "save folder"},
        {"video", source() + "2", options, "later", "What to take first must be"},
        {"video", source() + "2", options, {{"take", "newest"}, {"count", 0}}, "from 1 to 1000"},
        {"video_playlist", source(), options, nullptr, "followed already"},
    };
    for (const Case& c : cases) {
        try {
            subscriptions->follow(c.tab, c.address, c.options, c.take);
            ADD_FAILURE() << c.words;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(subscriptions->list()["subscriptions"].size(), 1u);
}

// A script line that writes gallery-dl's --dump-json of these messages: an
// indented array, one message a line, as gallery-dl prints it after any
// lines it logged; `end` ends each line ("\\r\\n" as on Windows).
std::string gallery_lines(const std::vector<Json>& messages, const std::string& end = "\\n") {
    std::string text = "out [gallery-dl][warning] a line logged first" + end + "[" + end;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const std::string line = out_line(messages[i]);  // "out JSON\n"
        text += line.substr(4, line.size() - 6) + (i + 1 < messages.size() ? "," : "") + end;
    }
    return text + "]" + end;
}

Json gallery_file(const std::string& name) {
    return Json::array({3, "http://127.0.0.1/" + name + ".jpg?token=" + name + "1",
                        {{"category", "generic"}, {"filename", name}, {"extension", "jpg"}}});
}

TEST_F(SubscriptionsTest, AProfileIsListedWithGalleryDlAndEachNewFileQueuedAsAnImage) {
    // The profile names its posts page; the posts page lists the files.
    auto post_files = [&](const std::vector<std::string>& names) {
        std::vector<Json> messages = {Json::array({2, {{"category", "generic"}, {"title", "Posts"}}})};
        for (const std::string& name : names) messages.push_back(gallery_file(name));
        tools.script("posts", gallery_lines(messages), "gallery-dl");
    };
    const std::string posts = "http://127.0.0.1/posts?script=" + (tools.root() / "posts").string();
    tools.script("profile",
                 gallery_lines({Json::array({2, {{"category", "generic"}, {"username", "someone"}}}),
                                Json::array({6, posts, {{"category", "generic"}}})},
                               "\\r\\n"),
                 "gallery-dl");
    post_files({"b", "a"});
    const std::string profile = "http://127.0.0.1/profile?script=" + (tools.root() / "profile").string();
    const Json options = {{"save_path", platform::utf8_from_path(saves.path())}};
    const std::string id = subscriptions->follow("profile", profile, options, {{"take", "newest"}, {"count", 1}})["id"];
    ASSERT_TRUE(settle());
    EXPECT_EQ(queued(), (std::vector<std::string>{"b.jpg"})) << subscription(id)["last_words"];
    EXPECT_EQ(subscription(id)["name"], "someone");
    const Json entry = queue->list()["entries"][0];
    EXPECT_EQ(entry["kind"], "image");
    EXPECT_EQ(entry["address"], "http://127.0.0.1/b.jpg?token=b1");
    EXPECT_EQ(entry["options"]["save_path"], platform::utf8_from_path(saves.path()));
    const std::vector<Json> calls = tools.calls_of("gallery-dl");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0]["args"], Json::array({"--dump-json", "-o", "extractor.generic.enabled=true", "--range", "1-200", profile}));
    EXPECT_EQ(calls[1]["args"], Json::array({"--dump-json", "-o", "extractor.generic.enabled=true", "--range", "1-200", posts}));
    EXPECT_TRUE(tools.calls_of("yt-dlp").empty());

    // A new file, and the old ones with new tokens in their addresses: only the new one.
    tools.script("posts",
                 gallery_lines({gallery_file("c"),
                                Json::array({3, "http://127.0.0.1/b.jpg?token=b2", {{"category", "generic"}}}),
                                Json::array({3, "http://127.0.0.1/a.jpg?token=a2", {{"category", "generic"}}})}),
                 "gallery-dl");
    subscriptions->check_now(id);
    ASSERT_TRUE(settle());
    EXPECT_EQ(queued(), (std::vector<std::string>{"b.jpg", "c.jpg"}));
    EXPECT_EQ(subscription(id)["taken"], 2);
}

TEST(SourceListing, GalleryDlsFilesAreKnownByTheirAddressWithoutItsQueryAndItsErrorsAreSaid) {
    const Json messages = {
        {2, {{"category", "generic"}, {"title", "Gallery"}}},
        {3, "http://127.0.0.1/one.jpg?sig=1#x", {{"filename", "one"}}},
        {3, "http://127.0.0.1/one.jpg?sig=2", {{"filename", "one"}}},  // the same file again
        {3, "ytdl:http://127.0.0.1/clip.mp4", {{"filename", "clip"}}},
        {3, "http://127.0.0.1/two.png", Json::object()},
        {6, "http://127.0.0.1/inner", Json::object()},
        "not a message",
        {"HttpError", "a file failed"}};
    const engine::SourceListing listing = engine::read_gallery_listing(messages, 100);
    EXPECT_EQ(listing.title, "Gallery");
    ASSERT_EQ(listing.items.size(), 2u);
    EXPECT_EQ(listing.items[0].key, "http://127.0.0.1/one.jpg");
    EXPECT_EQ(listing.items[0].address, "http://127.0.0.1/one.jpg?sig=1#x");
    EXPECT_EQ(listing.items[0].title, "one");
    EXPECT_EQ(listing.items[1].key, "http://127.0.0.1/two.png");
    EXPECT_EQ(listing.passed_over, 1u);
    EXPECT_EQ(listing.galleries, (std::vector<std::string>{"http://127.0.0.1/inner"}));
    EXPECT_EQ(engine::read_gallery_listing(messages, 1).items.size(), 1u);

    struct Refused {
        Json messages;
        const char* words;
    };
    const Refused refused[] = {
        {{{2, {{"category", "directlink"}}}, {3, "http://127.0.0.1/a.jpg", {{"category", "directlink"}}}},
         "single file"},
        {Json::array({Json::array({"HttpError", "'404 File not found' for 'http://127.0.0.1/x'"})}), "HTTP 404"},
        {Json::object(), "described no source"},
    };
    for (const Refused& r : refused) {
        try {
            engine::read_gallery_listing(r.messages, 10);
            ADD_FAILURE() << r.words;
        } catch (const engine::ListingError& e) {
            EXPECT_NE(std::string(e.what()).find(r.words), std::string::npos) << e.what();
        }
    }
}

TEST(SourceListing, ItemsAreKnownByTheirAddressAndSourcesWithinTheSourceArePassedOver) {
    const Json description = {
        {"_type", "playlist"},
        {"title", "Feed"},
        {"entries",
         {{{"_type", "url_transparent"}, {"url", "http://127.0.0.1/c3.mp4#__youtubedl_smuggle=x"}, {"title", "Three"}},
          {{"_type", "url"}, {"ie_key", "Youtube"}, {"id", "abcdefghijk"}},
          {{"_type", "url"}, {"ie_key", "YoutubeTab"}, {"url", "https://www.youtube.com/@x/shorts"}},
          {{"id", "no-address"}},
          "not an entry"}}};
    const engine::SourceListing listing = engine::read_listing(description, 100);
    ASSERT_EQ(listing.items.size(), 2u);
    EXPECT_EQ(listing.items[0].key, "http://127.0.0.1/c3.mp4#__youtubedl_smuggle=x");
    EXPECT_EQ(listing.items[1].address, "https://www.youtube.com/watch?v=abcdefghijk");
    EXPECT_EQ(listing.passed_over, 3u);
    EXPECT_EQ(engine::read_listing(description, 1).items.size(), 1u);
    EXPECT_THROW(engine::read_listing({{"_type", "video"}, {"id", "x"}}, 10), engine::ListingError);
}

}  // namespace
