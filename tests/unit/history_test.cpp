// The download history journal: what survives a restart, a kill mid-write,
// a file that is not a journal, and a newer version's records.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/store/history.hpp"
#include "helper_programs.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "platform/utf8_path.hpp"
#include "scratch_folder.hpp"

using namespace tessary;
using engine::History;
namespace fs = std::filesystem;

namespace {

// Runs History against a real journal file in a scratch folder and checks both what the object
// answers and which lines stay on disk. A typical test opens a History in an inner block, changes
// it, lets the block close it and opens another on the same path, so that what the second one
// shows can only have come from the file. Closing first matters: a History opened while another
// still holds the journal can read it but not record. The kill test runs this program a second
// time as the writer and ends it partway.
class HistoryTest : public ::testing::Test {
protected:
    fs::path journal() const { return folder / "downloads.jsonl"; }
    // Each call loads the journal anew and hands the caller the only owner. A bare open(); whose
    // result is dropped therefore loads the file and closes it again at once.
    std::unique_ptr<History> open() { return std::make_unique<History>(journal()); }

    // Line ends are dropped, and a last line without one is still returned, so a half-written
    // record would be counted and checked like a whole one.
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::istringstream in(test::read_bytes(journal()));
        for (std::string line; std::getline(in, line);) result.push_back(line);
        return result;
    }

    // Files in the folder whose names begin with `prefix`.
    std::vector<fs::path> files_starting(const std::string& prefix) const {
        // The prefix "downloads.jsonl" also matches the files set aside as
        // "downloads.jsonl.bad-...", which one test relies on to empty the folder between rounds.
        std::vector<fs::path> found;
        for (const auto& item : fs::directory_iterator(folder.path()))
            if (item.path().filename().string().starts_with(prefix)) found.push_back(item.path());
        return found;
    }

    // Keeps the order of entries(), so comparing the result with a list checks order and number as
    // well as titles. An entry without a title shows up as an empty string instead of throwing.
    static std::vector<std::string> titles(const History& history) {
        std::vector<std::string> result;
        for (const Json& entry : history.entries()) result.push_back(entry.value("title", ""));
        return result;
    }

    // gtest builds a new fixture for each test, so no test sees another's journal. A History held
    // by a test body's local variable is destroyed before this member is.
    test::ScratchFolder folder;
};

// Carries no id: add makes one and returns it. The status is "running", so a test that needs an
// ended entry has to change it, here or by an update.
Json job(const std::string& title) {
    return {{"kind", "video"}, {"tab", "video"}, {"address", "http://127.0.0.1/" + title},
            {"options", {{"save_path", "/tmp"}}}, {"title", title}, {"started", 1}, {"status", "running"}};
}

}  // namespace

TEST_F(HistoryTest, EntriesSurviveARestartNewestFirstWithTheirLastRecord) {
    std::string first_id;
    {
        auto history = open();
        EXPECT_TRUE(history->load_messages().empty());
        first_id = history->add(job("first"));
        std::string second = history->add(job("second"));
        // An update names just the fields that change; the others must come through from the
        // record that add wrote.
        EXPECT_TRUE(history->update(first_id, {{"status", "finished"}, {"ended", 2}, {"report", {{"files", {"/tmp/a.mp4"}}}}}));
        EXPECT_FALSE(history->update("no-such-entry", {{"status", "x"}}));
        // Two adds and one update make three lines. The update of an unknown id was refused and
        // must not have written a fourth.
        EXPECT_EQ(lines().size(), 3u);  // appended, each on its own line
    }
    auto history = open();
    // "first" got the latest record but stays behind "second": the order follows when entries were
    // added, not when they were last updated.
    EXPECT_EQ(titles(*history), (std::vector<std::string>{"second", "first"}));
    Json first = *history->entry(first_id);
    EXPECT_EQ(first["status"], "finished");
    EXPECT_EQ(first["kind"], "video");  // fields of earlier records kept
    EXPECT_EQ(first["report"]["files"][0], "/tmp/a.mp4");
    EXPECT_EQ(first["id"], first_id);
}

// What the start looks at, after a restart and after changes in this run.
TEST_F(HistoryTest, UnsettledEntriesAreTheRunningAndTheQueuesNewestFirst) {
    {
        auto history = open();
        for (const char* title : {"finished", "running", "queued", "paused", "queue ended", "error"})
            history->add(job(title));
        const auto set = [&](const char* title, const Json& fields) {
            for (const Json& entry : history->entries())
                if (entry["title"] == title) history->update(entry["id"].get<std::string>(), fields);
        };
        set("finished", {{"status", "finished"}});
        set("queued", {{"queued", true}, {"status", "queued"}});
        set("paused", {{"queued", true}, {"status", "paused"}});
        set("queue ended", {{"queued", true}, {"status", "finished"}});
        set("error", {{"status", "error"}});
    }
    auto history = open();
    std::vector<std::string> unsettled;
    for (const Json& entry : history->unsettled_entries()) unsettled.push_back(entry["title"]);
    EXPECT_EQ(unsettled, (std::vector<std::string>{"paused", "queued", "running"}));
    history->update(history->unsettled_entries().back()["id"].get<std::string>(), {{"status", "interrupted"}});
    EXPECT_EQ(history->unsettled_entries().size(), 2u);
}

TEST_F(HistoryTest, ATornLastLineIsSkippedAndCutOffBeforeTheNextRecord) {
    {
        auto history = open();
        history->add(job("kept"));
    }
    // Killed while writing the next record.
    test::write_bytes(journal(), test::read_bytes(journal()) + "{\"id\":\"abc\",\"title\":\"half");
    {
        auto history = open();
        // A last line with no line end is what a kill leaves behind, so it is dropped without a
        // message and the file is not set aside.
        EXPECT_TRUE(history->load_messages().empty());
        EXPECT_EQ(titles(*history), std::vector<std::string>{"kept"});
        // If the torn text were still there, this record would be glued onto it and both would be
        // lost in one unreadable line.
        history->add(job("after"));
    }
    for (const std::string& line : lines()) EXPECT_TRUE(Json::accept(line)) << line;
    EXPECT_EQ(titles(*open()), (std::vector<std::string>{"after", "kept"}));
}

// The writer the kill test kills: this test program started again with
// TESSARY_HISTORY_WRITER naming the journal. A fresh process rather than a
// fork of this one, so no lock a sanitizer's runtime held at the fork is
// left behind in it.
TEST(HistoryWriter, WritesUntilKilledWhenStartedAsTheWriter) {
    // In an ordinary run the variable is not set, so the test skips itself and writes nothing.
    const char* path = std::getenv("TESSARY_HISTORY_WRITER");
    if (path == nullptr) GTEST_SKIP() << "runs only as the kill test's writer";
    // The braces are needed: with parentheses this line would declare a function taking a path
    // instead of creating a History.
    History history{fs::path(path)};
    // Bounded, so a writer that outruns the test cannot fill the disk; after
    // the last record it waits for the kill, but not for ever: a writer left
    // behind by a failed test would hold the test runner's output open.
    for (int i = 0; i < 4000; ++i) {
        // Titles of over 5000 bytes make each add a long write, so a kill is more likely to land
        // inside one. The whole loop holds at least 20 MB of titles.
        std::string title(5000, 'k');
        title += std::to_string(i);
        std::string id = history.add(job(title));
        // Each entry gets its end record before the next one is added, which is why the kill can
        // leave at most the newest entry unfinished.
        history.update(id, {{"status", "finished"}});
    }
    std::this_thread::sleep_for(std::chrono::minutes(2));
}

TEST_F(HistoryTest, AKillWhileWritingLosesAtMostTheRecordBeingWritten) {
    platform::LaunchOptions launch;
    // The filter makes the child run the writer test alone; without it the child would run this
    // kill test too and start a child of its own.
    launch.argv = {test::this_program().string(), "--gtest_filter=HistoryWriter.*"};
    launch.environment = platform::current_environment();
    // Added to a copy of the current environment, so the child keeps everything else it needs to
    // start and this process does not see the variable.
    launch.environment["TESSARY_HISTORY_WRITER"] = platform::utf8_from_path(journal());
    launch.capture_output = false;
    auto writer = platform::Process::start(launch);
    // Until a few records are in, then at an arbitrary moment. The size, not
    // the contents: reading a file to its end while a faster writer keeps
    // adding to it may never end.
    const auto journal_size = [&] {
        // The error code form does not throw while the writer has yet to create the file; a
        // missing file simply counts as size 0.
        std::error_code error;
        const auto size = fs::file_size(journal(), error);
        return error ? 0 : size;
    };
    // At most 3000 waits of 10 ms, about 30 seconds. A writer that never starts then shows up in
    // the checks below instead of hanging the test.
    for (int wait = 0; wait < 3000 && journal_size() < 50000; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(37));
    writer->kill_tree();
    // A kill ends a Windows process with exit code 1, a POSIX one by a signal.
#ifdef _WIN32
    ASSERT_EQ(writer->wait(), 1) << "the writer ended before it was killed";
#else
    // Waiting also makes sure that the writer is gone before the journal is opened here; while it
    // lived, this process would be the second copy and could not record.
    ASSERT_LT(writer->wait(), 0) << "the writer ended before it was killed";
#endif

    auto history = open();
    EXPECT_TRUE(history->load_messages().empty());
    std::vector<Json> entries = history->entries();
    // Guards the loop below, which would pass without checking anything if there were one entry or
    // none.
    ASSERT_GT(entries.size(), 3u);
    // Only the newest entry may lack its end record.
    for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_EQ(entries[i]["status"], "finished");
    // Recording has to work right after the kill, and the loop that follows would find a torn tail
    // left in front of this record.
    history->add(job("after the kill"));
    for (const std::string& line : lines()) EXPECT_TRUE(Json::accept(line));
}

TEST_F(HistoryTest, AFileThatIsNotAJournalIsSetAsideAndANewOneStarted) {
    const std::string contents[] = {
        "this is not json\n",
        "[1,2,3]\n\n{\"id\":\"a\",\"title\":\"torn\n",
        std::string("\x89PNG\r\n\x1a\n\0\0\0", 11),
        "{\"id\":\"a\",\"title\":\"bad \xff utf-8\"}\n",
    };
    for (const std::string& content : contents) {
        for (const fs::path& old : files_starting("downloads.jsonl")) fs::remove(old);
        test::write_bytes(journal(), content);
        {
            auto history = open();
            EXPECT_EQ(history->size(), 0u);
            ASSERT_EQ(history->load_messages().size(), 1u);
            EXPECT_NE(history->load_messages()[0].find("It was kept as downloads.jsonl.bad-"), std::string::npos)
                << history->load_messages()[0];
            history->add(job("new"));
        }
        std::vector<fs::path> aside = files_starting("downloads.jsonl.bad-");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(test::read_bytes(aside[0]), content);  // nothing lost
        EXPECT_EQ(titles(*open()), std::vector<std::string>{"new"});
    }
}

// A disk error, an editor or another writer can leave a bad line among
// whole ones: it costs that line, copied beside the journal, and no entry.
TEST_F(HistoryTest, ABadLineAmongWholeOnesCostsOnlyThatLine) {
    const std::string a = "{\"id\":\"a\",\"title\":\"one\",\"queued\":true,\"status\":\"paused\",\"order\":1}\n";
    const std::string b = "{\"id\":\"b\",\"title\":\"two\"}\n";
    const std::string c = "{\"id\":\"c\",\"title\":\"three\"}\n";
    struct Case {
        const char* what;
        std::string journal;
        std::string bad_lines;  // the copy beside the journal
        std::vector<std::string> titles;
        std::string words;
    };
    const Case cases[] = {
        {"garbage between records", a + "\x01\x02 garbage \xff\n" + b + c, "\x01\x02 garbage \xff\n",
         {"three", "two", "one"}, "had 1 line that could not be read (line 2). It was kept in downloads.jsonl.bad-lines-"},
        {"a record cut short mid-file, and an array", a + "{\"id\":\"b\",\"tit\n" + b + "[1,2]\r\n" + c,
         "{\"id\":\"b\",\"tit\n[1,2]\r\n", {"three", "two", "one"},
         "had 2 lines that could not be read (lines 2, 4). They were kept in downloads.jsonl.bad-lines-"},
        {"a newer record of an entry that looks whole but does not parse", a + b + "{\"id\":\"b\",\"title\":x}\n" + c,
         "{\"id\":\"b\",\"title\":x}\n", {"three", "two", "one"}, "(line 3)"},
        {"a bad last line", a + b + "not json\n", "not json\n", {"two", "one"}, "(line 3)"},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.what);
        for (const fs::path& old : files_starting("downloads.jsonl")) fs::remove(old);
        test::write_bytes(journal(), one.journal);
        {
            auto history = open();
            EXPECT_EQ(titles(*history), one.titles);
            ASSERT_EQ(history->load_messages().size(), 1u);
            EXPECT_NE(history->load_messages()[0].find(one.words), std::string::npos) << history->load_messages()[0];
            EXPECT_TRUE(History::waits_in_queue(*history->entry("a")));
            history->add(job("new"));
        }
        const std::vector<fs::path> aside = files_starting("downloads.jsonl.bad-");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_NE(aside[0].filename().string().find(".bad-lines-"), std::string::npos);
        EXPECT_EQ(test::read_bytes(aside[0]), one.bad_lines);
        // The journal no longer holds them: the next start has nothing to say.
        auto again = open();
        EXPECT_TRUE(again->load_messages().empty());
        std::vector<std::string> expected = one.titles;
        expected.insert(expected.begin(), "new");
        EXPECT_EQ(titles(*again), expected);
    }
}

TEST_F(HistoryTest, ANewerVersionsKeysAndRecordsAreKeptAsTheyAre) {
    // The first record has keys that are not among those job writes, and the second is an object
    // without an id. Neither may cause a message, whereas an array on a line sets the whole file
    // aside.
    test::write_bytes(journal(),
                      "{\"id\":\"n1\",\"title\":\"from later\",\"rating\":{\"stars\":5},\"tags\":[\"a\"]}\n"
                      "{\"journal\":{\"version\":2}}\n");
    {
        auto history = open();
        EXPECT_TRUE(history->load_messages().empty());
        EXPECT_TRUE(history->update("n1", {{"status", "finished"}}));
    }
    // The History is a temporary that lives to the end of this statement, by which time the entry
    // has been copied out.
    Json entry = *open()->entry("n1");
    EXPECT_EQ(entry["rating"], (Json{{"stars", 5}}));
    EXPECT_EQ(entry["tags"], Json::array({"a"}));
    EXPECT_EQ(entry["status"], "finished");
}

TEST_F(HistoryTest, LoadingRewritesTheJournalOnceItIsTwiceItsLiveSize) {
    std::string id;
    {
        auto history = open();
        id = history->add(job("updated"));
        for (int i = 0; i < 10; ++i) history->update(id, {{"progress", i}});
        std::string removed = history->add(job("removed"));
        EXPECT_TRUE(history->remove(removed));
        EXPECT_FALSE(history->remove(removed));
    }
    // One add, ten updates, another add and one removal make 13. The second removal found nothing
    // and wrote nothing.
    EXPECT_EQ(lines().size(), 13u);
    {
        auto history = open();
        EXPECT_EQ(titles(*history), std::vector<std::string>{"updated"});
        EXPECT_EQ((*history->entry(id))["progress"], 9);
    }
    // The load above did the rewriting: 13 lines became the one that holds the entry's final
    // state, and the removed entry left no trace.
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(Json::parse(lines()[0])["progress"], 9);
    EXPECT_TRUE(files_starting("downloads.jsonl.tmp").empty());

    // A start and an end record per entry stay as they are.
    {
        auto history = open();
        history->update(id, {{"status", "finished"}});
    }
    open();
    // Had this load rewritten the journal, the two records would have been merged into one line.
    EXPECT_EQ(lines().size(), 2u);
}

TEST_F(HistoryTest, KeepsTheNewest5000Entries) {
    std::string journal_text;
    for (int i = 0; i < 5003; ++i) {
        // The id is appended to its prefix rather than "e" + a temporary:
        // GCC 12 at -O3 warns falsely (-Wrestrict) on that form.
        std::string id = "e";
        // The journal is written by hand because add chooses its own ids, and the checks need to
        // know which entry is which.
        id += std::to_string(i);
        journal_text += Json{{"id", id}, {"title", std::to_string(i)}}.dump();
        journal_text += '\n';
    }
    test::write_bytes(journal(), journal_text);
    {
        auto history = open();
        EXPECT_EQ(history->size(), History::max_entries);
        // Of e0 to e5002 the three oldest, e0 to e2, are over the limit of 5000, so e3 is the
        // oldest one left.
        EXPECT_FALSE(history->entry("e2"));
        EXPECT_TRUE(history->entry("e3"));
        EXPECT_EQ(history->entries().front()["title"], "5002");
        history->add(job("newest"));
        EXPECT_EQ(history->size(), History::max_entries);
        EXPECT_FALSE(history->entry("e3"));
    }
    auto history = open();
    EXPECT_EQ(history->size(), History::max_entries);
    // e3 was pushed out by an add, not by a removal; reading the file again must not bring it
    // back.
    EXPECT_FALSE(history->entry("e3"));
    EXPECT_EQ(history->entries().front()["title"], "newest");
}

// The queue's waiting entries are kept however old, in whatever form their
// line is; an old entry that has left the queue goes with the other old ones.
TEST_F(HistoryTest, TheQueuesWaitingEntriesOutliveTheNewest5000) {
    std::string journal_text = "{\"id\":\"waiting\",\"queued\":true,\"status\":\"queued\",\"order\":1}\n"
                               "{\"id\":\"spaced\", \"queued\": true, \"status\": \"paused\", \"order\": 2}\n"
                               "{\"id\":\"escaped\",\"\\u0071ueued\":true,\"status\":\"paused\",\"order\":3}\n"
                               "{\"id\":\"ran\",\"queued\":true,\"status\":\"finished\",\"order\":4}\n";
    for (int i = 0; i < 5001; ++i) {
        std::string id = "e";
        id += std::to_string(i);
        journal_text += Json{{"id", id}, {"status", "finished"}}.dump();
        journal_text += '\n';
    }
    test::write_bytes(journal(), journal_text);
    auto history = open();
    EXPECT_EQ(history->size(), History::max_entries + 3);
    for (const char* id : {"waiting", "spaced", "escaped", "e1"}) EXPECT_TRUE(history->entry(id)) << id;
    for (const char* id : {"ran", "e0"}) EXPECT_FALSE(history->entry(id)) << id;
    EXPECT_EQ(history->unsettled_entries().size(), 3u);
}

TEST_F(HistoryTest, LongTitlesAreKeptAndAnOversizedEntryChangesNothing) {
    const std::string long_title(20 * 1024, 't');
    std::string id;
    {
        auto history = open();
        // After the loop, id belongs to the entry whose title ends in 19, the one checked at the
        // end.
        for (int i = 0; i < 20; ++i) id = history->add(job(long_title + std::to_string(i)));
        // The title alone is as long as a whole record may be, so with its keys and quotes the
        // record is certain to be over the limit.
        EXPECT_THROW(history->add(job(std::string(History::max_record_bytes, 'x'))), std::length_error);
        EXPECT_THROW(history->update(id, {{"title", std::string(History::max_record_bytes, 'x')}}), std::length_error);
        // Several at once: all or nothing, the ones before the oversized one included.
        EXPECT_THROW(history->add_many({job("before"), job(std::string(History::max_record_bytes, 'x'))}),
                     std::length_error);
        EXPECT_EQ(history->size(), 20u);
    }
    auto history = open();
    EXPECT_EQ(history->size(), 20u);
    // Both halves are checked after a reopen: the refused update neither changed the title in the
    // file nor shortened it.
    EXPECT_EQ((*history->entry(id))["title"], long_title + "19");
}

TEST_F(HistoryTest, ClearEmptiesTheJournal) {
    {
        auto history = open();
        history->add(job("a"));
        history->add(job("b"));
        history->clear();
        EXPECT_EQ(history->size(), 0u);
        // Adding after the clear shows that the same History goes on recording into the emptied
        // journal.
        history->add(job("c"));
    }
    EXPECT_EQ(titles(*open()), std::vector<std::string>{"c"});
}

TEST_F(HistoryTest, ASecondCopyReadsButRecordsNothing) {
    auto first = open();
    first->add(job("by the first"));
    // The first History stays open to the end of the test, and that is what makes this one the
    // second copy.
    auto second = open();
    ASSERT_EQ(second->load_messages().size(), 1u);
    EXPECT_EQ(titles(*second), std::vector<std::string>{"by the first"});
    // An add in the second copy does not throw, but the single line counted below shows that it
    // never reaches the file. A clear is refused with an exception instead.
    second->add(job("by the second"));
    EXPECT_THROW(second->clear(), std::system_error);
    EXPECT_EQ(lines().size(), 1u);
}

TEST_F(HistoryTest, ThreadsChangingEntriesAtOnceLoseNothing) {
    {
        auto history = open();
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // t is copied because the loop goes on changing it while the thread runs. Each thread
            // updates just the ids it was given by its own adds.
            threads.emplace_back([&history, t] {
                for (int i = 0; i < 25; ++i) {
                    std::string id = history->add(job(std::to_string(t) + "-" + std::to_string(i)));
                    history->update(id, {{"status", "finished"}});
                    // The result is dropped; the call is there so that reads run in the middle of
                    // the other threads' changes.
                    history->entries();
                }
            });
        }
        // The threads use history by reference, so they must all have ended before the block
        // destroys it.
        for (std::thread& thread : threads) thread.join();
    }
    auto history = open();
    // 4 threads with 25 entries each.
    EXPECT_EQ(history->size(), 100u);
    for (const Json& entry : history->entries()) EXPECT_EQ(entry["status"], "finished");
}

TEST_F(HistoryTest, ARepeatedDownloadReplacesOnlyTheNewestEarlierEntryOfTheSameDownload) {
    // Takes the fields by value, so the Json passed in keeps its "running" status.
    auto ended = [](Json fields) {
        fields["status"] = "finished";
        return fields;
    };
    // This entry and the next differ from the repeated download in one field each, the save folder
    // or the kind, and that is enough to make them other downloads.
    Json other_folder = job("clip");
    other_folder["options"]["save_path"] = "/elsewhere";
    Json other_kind = job("clip");
    other_kind["kind"] = "audio";
    auto history = open();
    const std::string oldest = history->add(ended(job("clip")));
    const std::string earlier = history->add(ended(job("clip")));
    history->add(ended(other_folder));
    history->add(ended(other_kind));
    const std::string still_running = history->add(job("clip"));
    const std::string again = history->add(ended(job("clip")));

    EXPECT_EQ(history->remove_earlier_same_download(again), earlier);
    EXPECT_FALSE(history->entry(earlier));
    EXPECT_TRUE(history->entry(oldest)) << "only the newest earlier one goes";
    EXPECT_TRUE(history->entry(still_running)) << "a running job's entry is its own";
    // Six entries were added and one has gone.
    EXPECT_EQ(history->size(), 5u);
    EXPECT_FALSE(history->remove_earlier_same_download("no such id"));

    // The removal is in the journal.
    history.reset();
    // The reset before this is needed: the assignment alone would open the new History while the
    // old one still held the journal, making it a second copy that cannot record the removals
    // below.
    history = open();
    EXPECT_FALSE(history->entry(earlier));
    EXPECT_EQ(history->entries().front()["id"], again);
    // With the newer repeat gone, the oldest entry is now the nearest match. After it nothing
    // matches: what is left differs in folder or kind, or is still running.
    EXPECT_EQ(history->remove_earlier_same_download(again), oldest);
    EXPECT_FALSE(history->remove_earlier_same_download(again));
}
