// The operation table as the page meets it: real engine objects behind a
// real bridge, without a display.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "app/operations.hpp"
#include "bridge/page_front_end.hpp"
#include "bridge/server.hpp"
#include "fake_tools.hpp"
#include "helper_programs.hpp"
#include "https_test_server.hpp"
#include "page_client.hpp"
#include "scratch_folder.hpp"

namespace tessary::app {
namespace {

class OperationsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The desktop must find no display, whatever the machine has.
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        // Operations start tools; where the system interrupts a blocking read
        // for the signal of a child's end, the page client's read would fail
        // with EINTR. Blocked here, it stays pending: waitpid needs no signal.
        sigset_t child_ends;
        // A sigset_t has no defined content until it is emptied; adding to it before that would be
        // undefined.
        sigemptyset(&child_ends);
        sigaddset(&child_ends, SIGCHLD);
        // The mask covers the calling thread and is inherited by threads it creates later, so this
        // has to come before the release host and the servers are started.
        pthread_sigmask(SIG_BLOCK, &child_ends, nullptr);
        // The host is given this folder's path, so the folder is made first and, in
        // TearDownTestSuite, deleted last.
        release_folder_ = new test::ScratchFolder();
        release_host_ = new test::HttpsTestServer(test::TestCertificates::shared().trusted, release_folder_->path());
    }

    static void TearDownTestSuite() {
        delete release_host_;
        delete release_folder_;
    }

    // The tools' releases, all on the stand-in release host.
    static engine::ToolSources release_sources() {
        engine::ToolSources sources;
        // Each source has a path of its own on the one host, so a request's path tells which
        // source was asked: GetToolsFollowsTheSavedChannel tells /stable/ from /nightly/ this way.
        sources.releases.ytdlp_release_url = release_host_->url("/stable/");
        sources.releases.gallerydl_latest_release_url = release_host_->url("/gallery-dl/latest");
        sources.releases.gallerydl_release_download_url = release_host_->url("/gallery-dl/download/");
        // The host presents a certificate made for the tests, so that same certificate is handed
        // over as the authority to check it against.
        sources.releases.https.ca_bundle = test::TestCertificates::shared().trusted.certificate.string();
        sources.ytdlp_nightly_release_url = release_host_->url("/nightly/");
        sources.deno_release_url = release_host_->url("/deno/");
        sources.ffmpeg_release_url = release_host_->url("/ffmpeg/");
        sources.ytdlp_latest_release_api_url = release_host_->url("/api/latest");
        return sources;
    }

    OperationsTest()
        : server_(scratch_ / "web"),
          front_end_(server_),
          settings_(scratch_ / "settings"),
          history_(scratch_ / "data" / "downloads.jsonl"),
          downloader_((scratch_ / "bin").string(), front_end_, {}, &history_),
          tool_manager_(scratch_ / "bin", scratch_ / "data" / "tools.json", release_sources()),
          updater_(tool_manager_) {
        register_operations(server_.operations(),
                            {settings_, downloader_, updater_, front_end_, history_, tool_manager_});
        register_probe_operation(server_.operations(), prober_);
        register_queue_operations(server_.operations(), queue_);
        register_sign_in_operations(server_.operations(), sign_in_, [] { return false; });
        server_.start();
        test::PageConnection connection;
        connection.port = server_.port();
        connection.token = server_.token();
        page_ = std::make_unique<test::PageClient>(connection);
    }

    ~OperationsTest() override {
        prober_.stop_all();  // the server waits for calls running apart
        page_.reset();
        server_.stop();
        // Jobs hold on to the front end and the history they were given; waiting here lets them
        // end before the first member is destroyed.
        downloader_.wait_for_idle();
    }

    // Blocks until the reply to this call has come. The id is raised first, so both lines use the
    // same new one; the reply holds either "result" or "error".
    Json answer(const std::string& operation, const Json& args) {
        page_->call(++last_id_, operation, args);
        return page_->answer(last_id_);
    }

    test::ScratchFolder scratch_;
    bridge::Server server_;
    bridge::PageFrontEnd front_end_;
    engine::SettingsManager settings_;
    engine::History history_;
    engine::Downloader downloader_;
    engine::ToolManager tool_manager_;
    engine::Updater updater_;
    test::FakeToolFolder probe_tools_;
    // Reads probe_tools_ while it is being built, so probe_tools_ has to stay declared above it.
    // The same holds for queue_front_end_ and queue_ below.
    engine::Prober prober_{(probe_tools_.bin() / "yt-dlp").string()};
    engine::SignInCookies sign_in_{scratch_ / "data"};
    PageQueueFrontEnd queue_front_end_{server_};
    engine::DownloadQueue queue_{downloader_, history_, queue_front_end_, &settings_};
    std::unique_ptr<test::PageClient> page_;
    // The id of the last call sent. A test that sends a call under an id of its own choosing must
    // set this too, or answer() would use that id again.
    int last_id_ = 0;
    // Pointers, because the host must not exist before SetUpTestSuite has prepared the signal
    // mask. They are set before the first test object is built, whose constructor asks the host
    // for its addresses.
    static test::ScratchFolder* release_folder_;
    static test::HttpsTestServer* release_host_;
};

test::ScratchFolder* OperationsTest::release_folder_ = nullptr;
test::HttpsTestServer* OperationsTest::release_host_ = nullptr;

TEST_F(OperationsTest, EveryOperationIsRegisteredWithItsArgumentCount) {
    struct Row { std::string name; std::size_t min_args, max_args; };
    const Row rows[] = {
        {"load_settings", 0, 0},        {"save_setting", 3, 3},
        {"get_clipboard_text", 0, 0},   {"select_save_location", 0, 2},
        {"fetch_video_resolutions", 1, 1},
        {"start_single_video_download", 3, 3}, {"start_single_audio_download", 3, 3},
        {"start_video_playlist_download", 3, 3}, {"start_audio_playlist_download", 3, 3},
        {"start_image_download", 2, 2}, {"start_profile_download", 2, 2},
        {"cancel_download", 1, 1},      {"run_yt_dlp_update", 0, 0},
        {"cancel_update", 0, 0},
        {"list_downloads", 0, 2},       {"remove_download", 1, 1},
        {"clear_downloads", 0, 0},      {"open_download", 2, 2},
        {"show_download", 2, 2},
        {"tool_versions", 0, 0},        {"notify_download", 2, 2},
        {"probe_url", 3, 3},            {"preview_file_name", 3, 3},
        {"check_download", 3, 3},       {"create_folder", 1, 1},
        {"tools_status", 0, 0},         {"get_tools", 1, 1},
        {"cancel_tools", 0, 0},         {"go_back_tool", 1, 1},
        {"check_tool_update", 1, 1},
        {"sign_in_state", 0, 0},        {"sign_out", 0, 0},
        {"import_firefox_cookies", 1, 1},
        {"enqueue", 3, 3},              {"enqueue_many", 3, 3},
        {"list_queue", 0, 0},           {"queue_pause", 1, 1},
        {"queue_resume", 1, 1},         {"queue_retry", 1, 1},
        {"queue_remove", 1, 1},         {"queue_move", 2, 2},
        {"queue_move_to_top", 1, 1},    {"queue_move_to_bottom", 1, 1},
        {"queue_pause_all", 0, 0},      {"queue_resume_all", 0, 0},
        {"set_queue_limit", 1, 1},
        {"save_program_settings", 1, 1}, {"load_program_settings", 0, 0},
        {"forget_downloaded", 1, 1},
    };
    const auto& table = server_.operations();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const bridge::Operation* operation = table.find(row.name);
        ASSERT_NE(operation, nullptr);
        EXPECT_EQ(operation->min_args, row.min_args);
        EXPECT_EQ(operation->max_args, row.max_args);
    }
}

// A Firefox profile's cookies, from a database the test makes with sqlite3,
// merged into the signed-in profile beside a site signed in before; what the
// page then sees has no name or value. The count is of what was imported, a
// cookie over 16 KiB is counted as left out, and Firefox's "never" (2^63-1
// milliseconds) and a cookie that ran out in 2020 reach the page as words,
// never as a date it cannot hold. A file that is no such database is
// refused in words.
TEST_F(OperationsTest, FirefoxCookiesAreImportedAndTheStateShowsOnlySitesAndCounts) {
    engine::Cookie earlier;
    earlier.domain = "window.test";
    earlier.name = "session";
    earlier.value = "secret-0";
    sign_in_.merge({earlier});
    const std::filesystem::path firefox = scratch_ / "cookies.sqlite";
    const std::string sql =
        "CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, name TEXT, value TEXT, host TEXT, path TEXT, "
        "expiry INTEGER, isSecure INTEGER, isHttpOnly INTEGER);"
        "INSERT INTO moz_cookies (name, value, host, path, expiry, isSecure, isHttpOnly) VALUES "
        "('sid', 'secret-1', '.example.com', '/', 4000000000000, 1, 1), "
        "('tab', 'has	tab', 'example.com', '/', 0, 0, 0), "
        "('big', '" + std::string(17 * 1024, 'v') + "', 'example.com', '/', 0, 0, 0), "
        "('pref', 'secret-2', 'other.org', '/', 9223372036854775807, 0, 0), "
        "('old', 'secret-3', 'old.net', '/', 1577836800, 0, 0);";
    test::run_program({"sqlite3", firefox.string(), sql});

    EXPECT_EQ(answer("import_firefox_cookies", {firefox.string()})["result"], (Json{{"imported", 3}, {"left_out", 2}}));
    const Json state = answer("sign_in_state", Json::array())["result"];
    EXPECT_EQ(state["signed_in"], true);
    EXPECT_EQ(state["sites"], Json::parse(R"([
        {"domain": "example.com", "cookies": 1, "expired": 0, "expiry": "date", "earliest_expiry": 4000000000},
        {"domain": "old.net", "cookies": 1, "expired": 1, "expiry": "expired", "earliest_expiry": null},
        {"domain": "other.org", "cookies": 1, "expired": 0, "expiry": "never", "earliest_expiry": null},
        {"domain": "window.test", "cookies": 1, "expired": 0, "expiry": "session", "earliest_expiry": null}])"));
    EXPECT_EQ(state.dump().find("secret"), std::string::npos);

    test::write_bytes(scratch_ / "notes.sqlite", "not a database, but long enough to be read as one's first page");
    EXPECT_THAT(answer("import_firefox_cookies", {(scratch_ / "notes.sqlite").string()})["error"].get<std::string>(),
                testing::HasSubstr("is not a Firefox cookie database that can be read"));
    EXPECT_EQ(answer("sign_out", Json::array())["result"], Json());
    EXPECT_EQ(answer("sign_in_state", Json::array())["result"]["signed_in"], false);
}

TEST_F(OperationsTest, FetchVideoResolutionsIsAlwaysEmpty) {
    // The argument is counted but not looked at: an address, an empty text and a number get the
    // same empty list.
    for (const Json& url : {Json("https://www.youtube.com/watch?v=abc"), Json(""), Json(7)}) {
        EXPECT_EQ(answer("fetch_video_resolutions", Json::array({url}))["result"], Json::array());
    }
}

TEST_F(OperationsTest, SelectSaveLocationTakesAtMostTwoArguments) {
    // Three arguments are one too many, so the call is refused by its count, in words that name
    // the operation and the range.
    auto too_many = answer("select_save_location", {"file", "/tmp", "more"});
    EXPECT_EQ(too_many["error"], "select_save_location takes 0 to 2 argument(s), got 3");
    // Up to two arguments are accepted, whatever the folder to open at, and
    // reach the desktop, which has no display here.
    const Json accepted[] = {
        Json::array(), {"file"}, {"folder"}, {"other"}, {"folder", "/tmp"}, {"file", "/nowhere/at/all"},
        {"folder", 7}, {"folder", std::string(100000, 'x')},
    };
    for (const Json& args : accepted) {
        // Cut to 80 characters because one of the rows carries a text of 100000.
        SCOPED_TRACE(args.dump().substr(0, 80));
        // The desktop's own words for every row show that none was turned away earlier for its
        // arguments, not even the folder given as 7.
        EXPECT_EQ(answer("select_save_location", args)["error"], "Cannot show the dialog: no display is available.");
    }
}

TEST_F(OperationsTest, ProbeRunsApartFromThePagesOtherCalls) {
    // Sent without waiting, since answer() would block here until the probe ended. The scripted
    // tool sleeps, so the probe stays open during the next call.
    page_->call(1, "probe_url",
                {"video", "http://127.0.0.1:9/?script=" + probe_tools_.script("hangs", "sleep 60000\n"), Json::object()});
    // Id 1 is taken by the probe, so the next call goes out as 2.
    last_id_ = 1;
    // Answered while the probe still waits for its tool.
    EXPECT_TRUE(answer("load_settings", Json::array()).contains("result"));
    // Ends the waiting probe, whose call is still owed an answer and now gets one under id 1.
    prober_.stop_all();
    EXPECT_EQ(page_->answer(1)["error"], "The program is closing.");
}

TEST_F(OperationsTest, ToolVersionsAreNullForToolsThatAreMissing) {
    // A missing tool keeps its key with null as the version, so the page finds both names in
    // either case.
    EXPECT_EQ(answer("tool_versions", Json::array())["result"], (Json{{"yt-dlp", nullptr}, {"gallery-dl", nullptr}}));
}

TEST_F(OperationsTest, NotifyDownloadWithoutANotificationServiceSaysSo) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (scratch_ / "no-bus").string()).c_str(), 1);
    // The title's type is checked before the bus is tried, so this error differs from the one
    // below.
    EXPECT_EQ(answer("notify_download", {7, "words"})["error"], "The title must be text");
    const std::string error = answer("notify_download", {"Clip", "Saved clip.mp4"})["error"];
    // The bus address names a socket that does not exist. Only the beginning is compared, as the
    // words after it give the cause of the failure.
    EXPECT_TRUE(error.starts_with("Cannot show a notification: ")) << error;
}

TEST_F(OperationsTest, ClipboardWithoutDisplayIsEmpty) {
    // Unlike the save dialog, which answers with an error when there is no display, the clipboard
    // gives an empty text.
    EXPECT_EQ(answer("get_clipboard_text", Json::array())["result"], "");
}

// (A profile scrape without a save folder saves into the working folder.)
TEST_F(OperationsTest, DownloadRequestsWithoutSavePathGetErrorAnswers) {
    const std::pair<std::string, Json> rows[] = {
        {"start_single_video_download", Json::array({"video", "https://example.com/v", Json::object()})},
        {"start_single_audio_download", Json::array({"audio", "https://example.com/v", {{"audio_format", "mp3"}}})},
        {"start_video_playlist_download", Json::array({"vplaylist", "https://example.com/p", Json::object()})},
        {"start_audio_playlist_download", Json::array({"aplaylist", "https://example.com/p", Json::object()})},
        {"start_image_download", Json::array({"https://example.com/i.jpg", Json::object()})},
    };
    for (const auto& [operation, args] : rows) {
        SCOPED_TRACE(operation);
        Json reply = answer(operation, args);
        ASSERT_TRUE(reply.contains("error")) << reply;
        EXPECT_FALSE(reply["error"].get<std::string>().empty());
    }
    // Nothing started: the next call is answered and no job reported.
    page_->call(++last_id_, "cancel_download", {"video"});
    // Gives all messages up to and including the answer. Exactly one message therefore means that
    // none of the refused requests had sent the page an event before it.
    auto seen = page_->until_answer(last_id_);
    EXPECT_EQ(seen, std::vector<Json>{(Json{{"id", last_id_}, {"result", nullptr}})});
}

// The same checks answer check_download and refuse a start, which then
// starts no job; a missing folder is no problem, only named.
TEST_F(OperationsTest, ChecksBeforeAStartAnswerInWords) {
    const std::string folder = (scratch_ / "save").string();
    const std::string words = "'hello world' is not a web address: paste an address that begins with http:// or https://.";
    // The folder does not exist yet, but it is not named while there is a problem with the
    // address: missing_folder stays null.
    EXPECT_EQ(answer("check_download", {"video", "hello world", {{"save_path", folder}}})["result"],
              (Json{{"problem", words}, {"missing_folder", nullptr}}));
    EXPECT_EQ(answer("start_single_video_download", {"video", "hello world", {{"save_path", folder}}})["error"], words);
    EXPECT_EQ(answer("check_download", {"image", "https://example.com/i.jpg", {{"save_path", 5}}})["result"]["problem"],
              "The save folder must be text, but it is a number.");
    // An unknown kind is an error of the call itself, where a bad address or folder comes back as
    // a problem inside a result.
    EXPECT_EQ(answer("check_download", {"movie", "https://example.com/v", Json::object()})["error"],
              "There is no kind of download called \"movie\".");
    // The reverse of the first case: no problem, and the folder that does not exist yet is named.
    EXPECT_EQ(answer("check_download", {"profile", "https://x.com/alice", {{"save_path", folder}}})["result"],
              (Json{{"problem", nullptr}, {"missing_folder", folder}}));
    EXPECT_EQ(answer("create_folder", {folder})["result"], nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(answer("create_folder", {"relative"})["error"],
              "The folder must be a full path, such as /home/you/Videos: 'relative' is not one.");
    EXPECT_TRUE(history_.entries().empty());
}

// The queue's operations bound what the page sends and answer in words; a
// change reaches the page as queue_changed. The queue is not started here,
// so what is added only waits.
TEST_F(OperationsTest, QueueOperationsRefuseBadInputInWordsAndTellThePageOfChanges) {
    const std::string limit_words = "The number of downloads at once must be a whole number from 1 to 10, not 0.";
    const std::string gone = "This download is no longer in the queue.";
    const Json folder = {{"save_path", (scratch_ / "data").string()}};
    const std::pair<std::string, Json> refused[] = {
        {"set_queue_limit", {0}}, {"set_queue_limit", {11}}, {"set_queue_limit", {2.5}}, {"set_queue_limit", {"3"}},
        {"queue_move", {"x", 2}}, {"queue_pause", {std::string(65, 'a')}}, {"queue_remove", {"unknown"}},
        {"queue_retry", {"unknown"}}, {"queue_resume", Json::array({Json::object()})},
        {"enqueue", {"film", "https://example.com/v", folder}}, {"enqueue", {"video", "hello", folder}},
        {"enqueue_many", {"video", "https://example.com/v", folder}},
        {"enqueue_many", {"video", Json(std::vector<std::string>(10001, "https://example.com/v")), folder}},
    };
    for (const auto& [operation, args] : refused) {
        const Json reply = answer(operation, args);
        ASSERT_TRUE(reply.contains("error")) << operation << " " << args.dump().substr(0, 100);
        EXPECT_FALSE(reply["error"].get<std::string>().empty());
    }
    EXPECT_EQ(answer("set_queue_limit", {0})["error"], limit_words);
    EXPECT_EQ(answer("queue_pause", {std::string(65, 'a')})["error"], gone);
    EXPECT_EQ(answer("set_queue_limit", {2.0}).at("result"), nullptr);
    EXPECT_EQ(settings_.get_all_settings()["queue"]["limit"], 2);

    page_->call(++last_id_, "enqueue_many", {"video", {"https://example.com/a", 5, "hello"}, folder});
    std::vector<Json> seen = page_->until_answer(last_id_);
    const Json added = seen.back()["result"];
    ASSERT_EQ(added["added"].size(), 1u) << added;
    EXPECT_EQ(added["refused"].size(), 2u);
    page_->call(++last_id_, "list_queue", Json::array());
    for (const Json& message : page_->until_answer(last_id_)) seen.push_back(message);
    const Json listed = seen.back()["result"];
    EXPECT_EQ(listed["limit"], 2);
    EXPECT_EQ(listed["queued"], 1);
    EXPECT_EQ(listed["entries"][0]["id"], added["added"][0]);
    auto changed = std::find_if(seen.begin(), seen.end(), [](const Json& m) { return m.value("call", "") == "queue_changed"; });
    ASSERT_NE(changed, seen.end());
    EXPECT_EQ((*changed)["args"][1][0]["status"], "queued");
    EXPECT_EQ(answer("queue_remove", Json::array({added["added"][0]})).at("result"), nullptr);
    EXPECT_TRUE(history_.entries().empty());
}

// Every number a page sends is read by one rule: JSON's unsigned form of
// 2^64 - 1 is no -1, and a fraction or a number past 2^53 is no whole one.
TEST_F(OperationsTest, NumbersFromThePageOutOfRangeAreRefusedInWords) {
    const std::string move_words = "A download moves one place up (-1) or down (+1).";
    const std::string limit = "The number of downloads at once must be a whole number from 1 to 10, not ";
    const std::string offset = "The offset must be a whole number from 0 to 9007199254740991, not ";
    const Json max_unsigned = Json(std::numeric_limits<std::uint64_t>::max());
    const Json min_signed = Json(std::numeric_limits<std::int64_t>::min());
    const struct {
        std::string operation;
        Json args;
        std::string error;
    } cases[] = {
        {"queue_move", {"x", max_unsigned}, move_words},
        {"queue_move", {"x", min_signed}, move_words},
        {"queue_move", {"x", 0}, move_words},
        {"queue_move", {"x", -1.5}, move_words},
        {"queue_move", {"x", true}, move_words},
        {"set_queue_limit", {max_unsigned}, limit + "18446744073709551615."},
        {"set_queue_limit", Json::array({Json(4294967298u)}), limit + "4294967298."},
        {"set_queue_limit", {1e300}, limit + "1e+300."},
        {"set_queue_limit", {nullptr}, limit + "null."},
        {"list_downloads", {max_unsigned}, offset + "18446744073709551615."},
        {"list_downloads", {9007199254740992.0}, offset + "9.007199254740992e+15."},
        {"list_downloads", {0.5}, offset + "0.5."},
    };
    for (const auto& one : cases) {
        EXPECT_EQ(answer(one.operation, one.args)["error"], one.error) << one.operation << " " << one.args.dump();
    }
    EXPECT_EQ(answer("queue_move", {"x", -1.0})["error"], "This download is no longer in the queue.");
}

// An address no tool could be started with is refused at the door, in the
// same words from a tab and into the queue, rather than failing later with
// "Argument list too long".
TEST_F(OperationsTest, AnAddressTooLongToRunIsRefusedAtTheDoor) {
    const Json folder = {{"save_path", (scratch_ / "data").string()}};
    const std::string huge = "https://example.com/" + std::string(1000000 - 20, 'a');
    const std::string words = "The address is 1000000 bytes long, longer than the 8192 bytes a download takes: "
                              "check what was pasted.";
    EXPECT_EQ(answer("enqueue", {"video", huge, folder})["error"], words);
    EXPECT_EQ(answer("enqueue_many", {"video", {huge}, folder})["result"]["refused"][0]["error"], words);
    EXPECT_EQ(answer("check_download", {"video", huge, folder})["result"]["problem"], words);
    EXPECT_EQ(answer("start_single_video_download", {"video", huge, folder})["error"], words);
    const std::string longest = "https://example.com/" + std::string(8192 - 20, 'a');
    EXPECT_EQ(answer("check_download", {"video", longest, folder})["result"]["problem"], nullptr);
    EXPECT_TRUE(answer("enqueue", {"video", longest, folder}).contains("result"));
}

TEST_F(OperationsTest, ArgumentsOfTheWrongTypeAreRefusedInWords) {
    EXPECT_EQ(answer("save_setting", {1, "key", "value"})["error"], "The tab must be text");
    EXPECT_EQ(answer("cancel_download", Json::array({Json::object()}))["error"], "The tab id must be text");
    // The queue's title lookups have ids of their own, which a page cannot use.
    EXPECT_EQ(answer("probe_url", {"queue#0123", "https://example.com/v", Json::object()})["error"],
              "Only the video, audio and playlist tabs look at an address before downloading.");
    // A bad file name choice is refused before any tool runs.
    EXPECT_EQ(answer("preview_file_name", {"video", "https://example.com/v",
                                           {{"save_path", "/d"}, {"file_name", "custom"}, {"file_name_pattern", "../x"}}})["error"],
              "The file name pattern (\"../x\") holds \"..\", which could name a folder above the save folder: remove it.");
    EXPECT_EQ(answer("preview_file_name", {"queue#0123", "https://example.com/v", {{"save_path", "/d"}}})["error"],
              "Only the video, audio and playlist tabs name their files before downloading.");
}

// The Downloads panel reads a long history in parts: offset, then count.
TEST_F(OperationsTest, ListDownloadsGivesThePartAskedFor) {
    for (int i = 0; i < 5; ++i) {
        std::string title = "t";
        title += std::to_string(i);  // appended: GCC 12 at -O3 mistakes "t" + temporary for an overlapping copy
        history_.add({{"title", title}});
    }
    auto titles = [this](const Json& args) {
        Json reply = answer("list_downloads", args);
        if (!reply.contains("result")) return reply;
        Json titles = Json::array();
        for (const Json& entry : reply["result"]) titles.push_back(entry["title"]);
        return titles;
    };
    EXPECT_EQ(titles(Json::array()), Json({"t4", "t3", "t2", "t1", "t0"}));
    EXPECT_EQ(titles({1, 2}), Json({"t3", "t2"}));
    EXPECT_EQ(titles({3}), Json({"t1", "t0"}));
    EXPECT_EQ(titles({4, 10}), Json({"t0"}));
    EXPECT_EQ(titles({9, 2}), Json::array());
    EXPECT_EQ(titles({-1, 2})["error"], "The offset must be a whole number from 0 to 9007199254740991, not -1.");
    EXPECT_EQ(titles({0, "2"})["error"], "The count must be a whole number from 0 to 9007199254740991, not \"2\".");
}

TEST_F(OperationsTest, SavedSettingsComeBackFromLoadSettings) {
    EXPECT_EQ(answer("save_setting", {"video", "resolution", "720"})["result"], nullptr);
    EXPECT_EQ(answer("save_setting", {"video", "subtitles", {{"mode", "best"}}})["result"], nullptr);
    // The whole object is compared: the second save has joined the first under "video" without
    // replacing it, and nothing that was not saved appears.
    EXPECT_EQ(answer("load_settings", Json::array())["result"],
              (Json{{"video", {{"resolution", "720"}, {"subtitles", {{"mode", "best"}}}}}}));
}

// The program-wide settings go through their checked operation only: what
// it refuses changes nothing, what it keeps the Downloader uses at once.
TEST_F(OperationsTest, ProgramSettingsAreCheckedStoredAndHandedToTheDownloader) {
    EXPECT_EQ(answer("save_setting", {"program", "proxy", "ftp://x"})["error"],
              "The program-wide settings are saved with save_program_settings.");
    const Json saved = answer("save_program_settings", {{{"speed_limit", "2m"}, {"sleep_items", 5}}})["result"];
    EXPECT_EQ(saved, (Json{{"skip_downloaded", false}, {"speed_limit", "2M"}, {"sleep_requests", 0},
                           {"sleep_items", 5}, {"proxy", ""}}));
    const Json refused = answer("save_program_settings", {{{"sleep_items", 1}, {"proxy", "127.0.0.1:8080"}}});
    EXPECT_TRUE(refused["error"].get<std::string>().starts_with("Proxy: ")) << refused.dump();
    EXPECT_EQ(answer("load_program_settings", Json::array())["result"], saved);
    EXPECT_EQ(answer("load_settings", Json::array())["result"]["program"], saved);
    EXPECT_EQ(downloader_.program_settings().speed_limit, "2M");
    EXPECT_EQ(answer("forget_downloaded", {"all"})["result"], nullptr);
    EXPECT_EQ(answer("forget_downloaded", {"clips"})["error"].is_string(), true);
}

TEST_F(OperationsTest, ToolOperationsRefuseBadArgumentsInWords) {
    const std::string no_such_tool = ": the tools are yt-dlp, gallery-dl, ffmpeg and deno.";
    struct Row {
        const char* operation;
        Json args;
        std::string words;
    };
    // The list with "vlc" is built with Json::array because {{"ffmpeg", "vlc"}} would be read as
    // an object with the key ffmpeg. The list of five also names deno twice, but its length is
    // checked first and decides the words. A name of 500 characters is cut to 100 and an ellipsis.
    const Row rows[] = {
        {"get_tools", {"ffmpeg"}, "The tools to get must be a list of tool names."},
        {"get_tools", {Json::array()}, "Choose at least one tool to get."},
        {"get_tools", Json::array({Json::array({"ffmpeg", "vlc"})}), "There is no tool called \"vlc\"" + no_such_tool},
        {"get_tools", {{7}}, "There is no tool called \"7\"" + no_such_tool},
        {"get_tools", {{"deno", "ffmpeg", "yt-dlp", "gallery-dl", "deno"}},
         "The list of tools to get is longer than the four tools."},
        {"get_tools", {{"deno", "ffmpeg", "deno"}}, "deno is named twice in the tools to get."},
        {"go_back_tool", {"FFMPEG"}, "There is no tool called \"FFMPEG\"" + no_such_tool},
        {"go_back_tool", {std::string(500, 'x')}, "There is no tool called \"" + std::string(100, 'x') + "…\"" + no_such_tool},
        {"check_tool_update", {"yes"}, "Whether to ask only once a day must be true or false."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.operation) + " " + row.args.dump().substr(0, 80));
        EXPECT_EQ(answer(row.operation, row.args)["error"], row.words);
    }
    // The host keeps its requests across the suite, so this holds only while tests that fetch come
    // after this one.
    EXPECT_TRUE(release_host_->requests().empty()) << "nothing was fetched";
}

TEST_F(OperationsTest, AnEmptyToolFolderHasEveryToolMissing) {
    const Json status = answer("tools_status", Json::array())["result"];
    // The order is part of the comparison: the missing tools come in this sequence.
    EXPECT_EQ(status["missing"], Json({"yt-dlp", "gallery-dl", "ffmpeg", "deno"}));
    EXPECT_EQ(status["warning"], nullptr);
    ASSERT_EQ(status["tools"].size(), 4u);
    for (const Json& tool : status["tools"]) EXPECT_EQ(tool["present"], false) << tool;
    // Nothing to go back to, and nothing running to cancel.
    EXPECT_TRUE(answer("go_back_tool", {"yt-dlp"}).contains("error"));
    EXPECT_EQ(answer("cancel_tools", Json::array())["result"], nullptr);
}

// get_tools fetches yt-dlp from the channel the panel saved (stable unless
// it says otherwise), and the fetch's end reaches the page.
TEST_F(OperationsTest, GetToolsFollowsTheSavedChannel) {
    release_host_->set_routes(Json::object());  // every release is missing: the fetch fails at once
    struct Row {
        Json channel;  // null: never saved
        std::string folder;
    };
    // The order matters, as the rows share one settings folder: the row for a channel never saved
    // has to run before one is saved. "weekly" is no known channel and falls back to stable.
    const Row rows[] = {{nullptr, "/stable/"}, {"nightly", "/nightly/"}, {"weekly", "/stable/"}, {"stable", "/stable/"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.channel.dump());
        if (!row.channel.is_null()) answer("save_setting", {"tools", "ytdlp_channel", row.channel});
        // Earlier rows have left requests on the host; only those from this position on belong to
        // this row.
        const std::size_t before = release_host_->requests().size();
        // Null says only that the fetch has begun. How it ended comes later, as a tools_finished
        // call.
        ASSERT_EQ(answer("get_tools", {{"yt-dlp"}})["result"], nullptr);
        // Passes over progress and other messages. Waiting for the end also keeps the next row
        // from starting while this fetch is still running.
        for (;;) {
            const Json message = page_->next();
            if (message.value("call", "") != "tools_finished") continue;
            EXPECT_EQ(message["args"][0]["state"], "error") << message;
            break;
        }
        const std::vector<std::string> requests = release_host_->requests();
        // Without a new request the loop below would check nothing and pass.
        ASSERT_GT(requests.size(), before);
        for (std::size_t i = before; i < requests.size(); ++i) EXPECT_TRUE(requests[i].starts_with(row.folder)) << requests[i];
    }
}

}  // namespace
}  // namespace tessary::app
