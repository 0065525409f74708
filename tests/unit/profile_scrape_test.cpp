// The two-phase profile scrape against fake tools: the user name, both
// argument lists, the final status over both phases, and cancels in each
// phase and between them.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

#include "engine/jobs/downloader.hpp"
#include "cookie_stand_in.hpp"
#include "fake_tools.hpp"
#include "recording_front_end.hpp"

using namespace tessary;
using namespace tessary::test;
using namespace std::chrono_literals;
using Kind = FrontEndCall::Kind;

namespace {

// Drives whole profile scrapes through a real Downloader, with scripted fake tools in place of
// gallery-dl and yt-dlp and a front end that records what it is told. A test usually writes both
// scripts under one URL, starts a scrape under the id "profile", and waits for idle or for a log
// line that proves a tool is running. It then compares the recorded front-end calls and tool calls
// with what it expects. Both recordings grow over the life of one fixture, so tests that run
// several scrapes index from a saved count or look at the last entry.
class ProfileScrape : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so a scrape still going after a failed ASSERT can
    // finish while the front end, the tools and the hook it uses exist.
    ~ProfileScrape() override { downloader.wait_for_idle(); }

    // Writes one script per tool under one URL and returns the URL.
    std::string scripts(const std::string& name, const std::string& photos, const std::string& videos) {
        // Both scripts share the name, so the URL returned for the second serves the first as
        // well.
        tools.script(name, photos, "gallery-dl");
        return tools.script(name, videos, "yt-dlp");
    }

    // Flattens logs and final statuses into one list in the order they arrived, so a single
    // comparison checks both content and order. A final status becomes, for example,
    // "status:finished".
    std::vector<std::string> logs() {
        std::vector<std::string> texts;
        for (const FrontEndCall& call : front_end.calls()) {
            // The reports and the records of where the scrape is have tests of their own.
            if (call.kind == Kind::report || (call.kind == Kind::progress && !call.is_final_status())) continue;
            texts.push_back(call.kind == Kind::log ? call.text : "status:" + call.record["status"].get<std::string>());
        }
        return texts;
    }

    // Members are built in this order, and downloader takes tools, front_end and cookies in its
    // initializer, so it must stay last.
    FakeToolFolder tools;
    RecordingFrontEnd front_end;
    // What the scrape runs between its phases; set it before starting one.
    std::function<void()> between_phases;
    // Lets the tables write the cookie file as "/c.txt": options() adapts the request on its way
    // in, and arguments() turns what the tool received back into the table's form.
    test::CookieStandIn cookies;
    engine::Downloader downloader{tools.bin().string(), front_end,
                                  {.between_scrape_phases = [this] {
                                      // Looked up at call time through this, so a test can set the
                                      // hook after the downloader is built. Calling an empty
                                      // std::function would throw, hence the check.
                                      if (between_phases) between_phases();
                                  }},
                                  nullptr, cookies.places()};
};

const std::string START = "[Engine] Starting full profile scrape for profile...\n";
const std::string PHASE_1 = "\n[Engine] Phase 1 - Scraping photos...\n";
// Also logged when a cancel between the phases keeps yt-dlp from starting, so this text alone
// doesn't prove that the tool ran.
const std::string PHASE_2 = "\n[Engine] Phase 2 - Scraping videos...\n";
const std::string BANNER = "--- Download forcefully cancelled for profile ---\n";

}  // namespace

TEST(ProfileUserName, IsTheTextAfterTheFirstFittingDotCom) {
    struct {
        const char* url;
        const char* name;
    } cases[] = {
        {"https://instagram.com/alice", "alice"},
        {"https://www.instagram.com/alice/reels/", "alice"},
        {"https://x.com/alice?lang=en", "alice"},
        {"https://x.com/alice#top", "alice"},
        {"https://my-site.com/bob", "bob"},
        {"https://example.org/alice", "Profile"},
        {"https://example.org/x.com/carol/photo.jpg", "carol"},
        {"https://example.org/go?to=https://x.com/dave", "dave"},
        {"https://example.com.au/erin", "Profile"},
        {"https://X.COM/alice", "Profile"},
        {"https://x.com:8080/alice", "Profile"},
        {"https://x.com:8080/alice/x.com/frank", "frank"},
        {"https://x.com//alice", "Profile"},
        {"https://x.com/", "Profile"},
        {"https://x.com/?q=1", "Profile"},
        {"https://.com/alice", "Profile"},
        {"https://x.com/..", "Profile"},
        {"https://x.com/./y", "Profile"},
        {"https://x.com/...", "..."},
        {"https://x.com/a\\b", "Profile"},
        {"https://x.com/c:d", "Profile"},
        {"", "Profile"},
    };
    // The name becomes a folder under the save path, so "." and "..", which would point elsewhere,
    // and names with a backslash or colon give "Profile" as a whole instead of being trimmed.
    // "..." is an ordinary name and stays.
    for (const auto& c : cases) EXPECT_EQ(engine::profile_user_name(c.url), c.name) << c.url;
}

TEST_F(ProfileScrape, RunsPhotosThenVideosWithTheirArguments) {
    // The lists leave out the URL, which both tools must get as their last argument. A missing
    // auto_organize means per-user folders, while a null one means flat.
    struct {
        const char* what;
        const char* opts;
        std::vector<std::string> photos;
        std::vector<std::string> videos;
    } cases[] = {
        {"per-user folders by default", R"({"save_path": "/s"})",
         {"--sleep", "2", "--directory", "/s/alice/Photos", "--filename", "{filename}.{extension}"},
         {"--verbose", "--sleep-requests", "2", "--ignore-errors", "-o", "/s/alice/Videos/%(title)s.%(ext)s"}},
        {"per-user folders with cookies", R"({"save_path": "/s", "auto_organize": true, "cookie_file": "/c.txt"})",
         {"--sleep", "2", "--directory", "/s/alice/Photos", "--filename", "{filename}.{extension}", "--cookies", "/c.txt"},
         {"--verbose", "--sleep-requests", "2", "--ignore-errors", "-o", "/s/alice/Videos/%(title)s.%(ext)s",
          "--cookies", "/c.txt"}},
        {"flat, with cookies", R"({"save_path": "/s", "auto_organize": false, "cookie_file": "/c.txt"})",
         {"--sleep", "2", "--dest", "/s", "--cookies", "/c.txt"},
         {"--verbose", "--sleep-requests", "2", "--ignore-errors", "-o", "/s/%(title)s.%(ext)s", "--cookies", "/c.txt"}},
        {"auto_organize present but null is off", R"({"save_path": "/s", "auto_organize": null, "cookie_file": ""})",
         {"--sleep", "2", "--dest", "/s"},
         {"--verbose", "--sleep-requests", "2", "--ignore-errors", "-o", "/s/%(title)s.%(ext)s"}},
        {"no save_path: the working folder", R"({})",
         {"--sleep", "2", "--directory", "./alice/Photos", "--filename", "{filename}.{extension}"},
         {"--verbose", "--sleep-requests", "2", "--ignore-errors", "-o", "./alice/Videos/%(title)s.%(ext)s"}},
    };
    const std::string url = "https://x.com/alice";
    for (const auto& c : cases) {
        // Calls pile up over the cases: the third case starts with 4 recorded, so its photo call
        // is at index 4 and its video call at 5.
        std::size_t before = tools.calls().size();
        downloader.start_profile_scrape("profile", url, Json::parse(cookies.options(c.opts)));
        // Without this wait the next scrape could mix its calls with this one's, and the two
        // indexes below would no longer belong to one case.
        downloader.wait_for_idle();
        auto calls = tools.calls();
        ASSERT_EQ(calls.size(), before + 2) << c.what;
        std::vector<std::string> photos = c.photos, videos = c.videos;
        photos.push_back(url);
        videos.push_back(url);
        EXPECT_EQ(calls[before]["tool"], "gallery-dl") << c.what;
        EXPECT_EQ(cookies.arguments(calls[before]["args"].get<std::vector<std::string>>()), photos) << c.what;
        EXPECT_EQ(calls[before + 1]["tool"], "yt-dlp") << c.what;
        EXPECT_EQ(cookies.arguments(calls[before + 1]["args"].get<std::vector<std::string>>()), videos) << c.what;
    }
    std::vector<std::string> texts = logs();
    // Each scrape leaves two phase lines, a start line and one final status, so five cases give 20
    // texts.
    ASSERT_EQ(texts.size(), 4 * std::size(cases));
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 4),
              (std::vector<std::string>{START, PHASE_1, PHASE_2, "status:finished"}));
}

// These requests throw to the caller, unlike a bad cookie_file, which is found only once the job
// runs.
TEST_F(ProfileScrape, BadRequestsFailBeforeAnyJob) {
    EXPECT_THROW(downloader.start_profile_scrape("profile", "https://[x.com/alice", Json::object()), std::invalid_argument);
    EXPECT_THROW(downloader.start_profile_scrape("profile", "https://x.com/alice", Json{{"save_path", 5}}),
                 std::invalid_argument);
    // Text that begins with dashes would reach a tool as an option instead of an address.
    EXPECT_THROW(downloader.start_profile_scrape("profile", "--exec=touch x", Json::object()), std::invalid_argument);
    downloader.wait_for_idle();
    // Checked after the wait, so a job started by mistake would have had time to show itself.
    EXPECT_TRUE(front_end.calls().empty());
    // The address is cleaned like a single item's.
    downloader.start_profile_scrape("profile", "https://www.youtube.com/@chan/videos?view=0", Json::object());
    downloader.wait_for_idle();
    // Index 0 also relies on the refused requests having left no tool call behind.
    EXPECT_EQ(tools.calls().at(0)["args"].back(), "https://www.youtube.com/@chan/videos");
}

// Each phase opens with a record that has no item yet. The yt-dlp line "item 1 of 2" then adds a
// third record with 1/2, while the photo tool's path line adds none.
TEST_F(ProfileScrape, EachPhaseSendsWhereTheScrapeIs) {
    const std::string url = scripts("phases", "out /s/p.jpg\\n\n", "out [download] Downloading item 1 of 2\\n\n");
    downloader.start_profile_scrape("profile", url, Json{{"save_path", "/s"}});
    ASSERT_EQ(front_end.wait_for_final_status("profile"), "finished");
    std::vector<std::string> places;
    for (const Json& record : front_end.progress_records("profile")) {
        if (record.size() == 1) continue;  // the final status
        // dump() keeps null and quoted text visible, so a record reads like 2 "videos" 1/2.
        places.push_back(record["phase"].dump() + " " + record["phase_name"].dump() + " " + record["item"].dump() +
                         "/" + record["items"].dump());
    }
    EXPECT_EQ(places, (std::vector<std::string>{R"(1 "photos" null/null)", R"(2 "videos" null/null)",
                                                R"(2 "videos" 1/2)"}));
}

// One phase with exit 0 is enough for "finished". Failing that, exit 1 or a signal in either phase
// gives "cancelled", and only other failures on both sides give "error": 4 and 1 is cancelled, 4
// and 2 is an error.
TEST_F(ProfileScrape, OneFinalStatusForBothPhases) {
    struct {
        const char* photos;
        const char* videos;
        const char* status;
    } cases[] = {
        {"exit 0\n", "exit 0\n", "finished"},       {"exit 4\n", "exit 0\n", "finished"},
        {"exit 0\n", "exit 1\n", "finished"},       {"exit 4\n", "exit 1\n", "cancelled"},
        {"exit 1\n", "exit 2\n", "cancelled"},      {"signal 15\n", "exit 2\n", "cancelled"},
        {"exit 4\n", "signal 15\n", "cancelled"},   {"exit 4\n", "exit 2\n", "error"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A fresh name per case gives each its own URL, so no case runs another's scripts.
        std::string url = scripts("case" + std::to_string(n++), c.photos, c.videos);
        downloader.start_profile_scrape("profile", url, Json::object());
        downloader.wait_for_idle();
        EXPECT_EQ(front_end.final_statuses("profile").back(), c.status) << c.photos << c.videos;
    }
    // Eight scrapes must leave eight statuses; a status per phase would leave sixteen.
    EXPECT_EQ(front_end.final_statuses("profile").size(), std::size(cases));
}

// A gallery-dl that runs and fails still lets the videos follow, but one that can't start ends the
// scrape: PHASE_2 is absent and yt-dlp is not called.
TEST_F(ProfileScrape, MissingGalleryDlEndsTheScrapeWithError) {
    std::filesystem::remove(tools.bin() / "gallery-dl");
    downloader.start_profile_scrape("profile", "https://x.com/alice", Json::object());
    downloader.wait_for_idle();
    EXPECT_EQ(logs(), (std::vector<std::string>{
                          START, PHASE_1,
                          "[ERROR] cannot start " + (tools.bin() / "gallery-dl").string() + ": No such file or directory\n",
                          "status:error"}));
    EXPECT_TRUE(tools.calls().empty());
}

TEST_F(ProfileScrape, ACookieFileThatIsNoTextFailsTheScrapeLikeAToolThatCannotStart) {
    downloader.start_profile_scrape("profile", "https://x.com/alice", Json{{"cookie_file", 5}});
    downloader.wait_for_idle();
    // START without PHASE_1 shows that the option is checked inside the job but before the photo
    // phase.
    EXPECT_EQ(logs(), (std::vector<std::string>{START, "[ERROR] The option \"cookie_file\" must be text, but it is a number.\n",
                                                "status:error"}));
    EXPECT_TRUE(tools.calls().empty());
}

// A yt-dlp that can't start counts neither as success nor as an error of its own: photos with exit
// 0 give "finished", and with exit 4 "error".
TEST_F(ProfileScrape, MissingYtDlpLeavesTheStatusToThePhotos) {
    std::filesystem::remove(tools.bin() / "yt-dlp");
    downloader.start_profile_scrape("profile", scripts("good", "exit 0\n", ""), Json::object());
    downloader.wait_for_idle();
    downloader.start_profile_scrape("profile", scripts("bad", "exit 4\n", ""), Json::object());
    downloader.wait_for_idle();
    EXPECT_EQ(front_end.final_statuses("profile"), (std::vector<std::string>{"finished", "error"}));
}

TEST_F(ProfileScrape, CancelInThePhotoPhaseStopsTheScrape) {
    downloader.start_profile_scrape("profile", scripts("slow", "out photos ready\\n\nsleep 30000\n", "exit 0\n"),
                                    Json::object());
    // Waiting for the tool's own output makes sure the cancel lands while gallery-dl is running,
    // not before it starts.
    ASSERT_TRUE(front_end.wait_for_log("photos ready"));
    downloader.cancel_download("profile");
    downloader.wait_for_idle();
    EXPECT_EQ(logs(), (std::vector<std::string>{START, PHASE_1, "photos ready\n", "status:cancelled", BANNER}));
    EXPECT_TRUE(tools.calls_of("yt-dlp").empty());
}

TEST_F(ProfileScrape, CancelBetweenThePhasesKeepsTheVideoPhaseFromStarting) {
    // The seam holds the scrape between its phases until the test has cancelled.
    std::promise<void> in_gap, cancelled;
    // Shared because std::function needs a callable that can be copied, and a plain std::future
    // can only be moved.
    std::shared_future<void> cancel_done = cancelled.get_future().share();
    between_phases = [&in_gap, cancel_done] {
        // A promise can be set only once, so this hook serves a single scrape.
        in_gap.set_value();
        cancel_done.wait();
    };
    downloader.start_profile_scrape("profile", scripts("gap", "exit 0\n", "out videos\\n\nexit 0\n"), Json::object());
    // Ready means the photo phase is over and the scrape is held in the hook, so the cancel below
    // falls exactly between the phases.
    ASSERT_EQ(in_gap.get_future().wait_for(30s), std::future_status::ready);
    downloader.cancel_download("profile");
    cancelled.set_value();
    downloader.wait_for_idle();
    EXPECT_EQ(logs(), (std::vector<std::string>{START, PHASE_1, PHASE_2, "status:cancelled", BANNER}));
    EXPECT_TRUE(tools.calls_of("yt-dlp").empty());
    // Its report comes last, once, and says the user asked.
    const auto calls = front_end.calls();
    ASSERT_EQ(calls.back().kind, Kind::report);
    EXPECT_EQ(front_end.reports("profile").size(), 1u);
    EXPECT_EQ(calls.back().record["words"], "Cancelled");
    for (const FrontEndCall& call : calls) EXPECT_EQ(call.tab_id, "profile");
}

TEST_F(ProfileScrape, CancelInTheVideoPhaseKillsYtDlp) {
    downloader.start_profile_scrape("profile", scripts("slow", "exit 0\n", "out videos ready\\n\nsleep 30000\n"),
                                    Json::object());
    ASSERT_TRUE(front_end.wait_for_log("videos ready"));
    // The log line came from yt-dlp, so its call is already recorded and at(0) exists.
    long long yt_dlp = tools.calls_of("yt-dlp").at(0)["pid"].get<long long>();
    downloader.cancel_download("profile");
    EXPECT_TRUE(process_ends_within(yt_dlp, 5000ms));
    downloader.wait_for_idle();
    // The photos ended with exit 0, which would otherwise make the scrape "finished"; a cancel by
    // the user outweighs that.
    EXPECT_EQ(logs(), (std::vector<std::string>{START, PHASE_1, PHASE_2, "videos ready\n", "status:cancelled", BANNER}));
}

TEST_F(ProfileScrape, TwoScrapesShareTheIdAndACancelReachesTheLastRegistered) {
    // The first sleep is the shorter one: long enough to be running when the second scrape is
    // cancelled, yet able to end by itself before the test does.
    downloader.start_profile_scrape("profile", scripts("first", "out first\\n\nsleep 3000\n", "exit 0\n"), Json::object());
    // Starting the second scrape only after this output fixes the call order, so index 0 below is
    // the first scrape's process and index 1 the second's.
    ASSERT_TRUE(front_end.wait_for_log("first\n"));
    downloader.start_profile_scrape("profile", scripts("second", "out second\\n\nsleep 30000\n", "exit 0\n"),
                                    Json::object());
    ASSERT_TRUE(front_end.wait_for_log("second\n"));
    long long first = tools.calls().at(0)["pid"].get<long long>();
    long long second = tools.calls().at(1)["pid"].get<long long>();

    downloader.cancel_download("profile");
    EXPECT_TRUE(process_ends_within(second, 5000ms));
    EXPECT_TRUE(process_is_running(first));
    // The first scrape's photos end on their own; the entry is gone, so it
    // stops there too, and only the cancel reported.
    downloader.wait_for_idle();
    // Two scrapes ran, but a single status is expected, since the first ends without reporting
    // one.
    EXPECT_EQ(front_end.final_statuses("profile"), std::vector<std::string>{"cancelled"});
    EXPECT_TRUE(tools.calls_of("yt-dlp").empty());
}
