#include "engine/tools/tool_manager.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/tools/release_files.hpp"
#include "platform/sha256.hpp"
#include "https_test_server.hpp"
#include "platform/files.hpp"
#include "file_size_limit.hpp"
#include "scratch_folder.hpp"
#include "stamped_program.hpp"

namespace tessary::engine {
namespace {

namespace fs = std::filesystem;
using test::HttpsTestServer;
using test::FileSizeLimit;
using test::read_bytes;
using test::ScratchFolder;
using test::stamped_program;
using test::TestCertificates;
using test::write_bytes;

// Ends the wait for a fetch that never reports, so the test fails instead of hanging.
constexpr auto kWaitLimit = std::chrono::seconds(120);

// The constructor lets a list name a plain file with two strings and a symlink with three.
struct ArchiveEntry {
    ArchiveEntry(std::string entry_name, std::string entry_data, std::string target = "")
        : name(std::move(entry_name)), data(std::move(entry_data)), link_target(std::move(target)) {}
    std::string name;
    std::string data;
    std::string link_target;  // a symlink entry when set
};

// A release archive written by libarchive: "zip" or "tar.xz".
std::string make_archive(const std::string& format, const std::vector<ArchiveEntry>& entries) {
    archive* writer = archive_write_new();
    if (format == "zip") {
        archive_write_set_format_zip(writer);
    } else {
        archive_write_set_format_pax_restricted(writer);
        archive_write_add_filter_xz(writer);
    }
    // The whole archive has to fit in these 4 MiB (4,194,304 bytes); libarchive does not grow the
    // buffer.
    std::vector<char> buffer(4 << 20);
    // libarchive updates this through the pointer as it writes, so it gives the archive's full
    // length only after the close below.
    std::size_t used = 0;
    if (archive_write_open_memory(writer, buffer.data(), buffer.size(), &used) != ARCHIVE_OK) {
        throw std::runtime_error(archive_error_string(writer));
    }
    for (const ArchiveEntry& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.c_str());
        if (item.link_target.empty()) {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0755);
            // The header records the size, so it has to be set before the header is written.
            archive_entry_set_size(entry, static_cast<la_int64_t>(item.data.size()));
        } else {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_perm(entry, 0777);
            archive_entry_set_symlink(entry, item.link_target.c_str());
        }
        // The header comes first for each entry; the data that follows belongs to the entry last
        // announced.
        archive_write_header(writer, entry);
        if (!item.data.empty()) archive_write_data(writer, item.data.data(), item.data.size());
        archive_entry_free(entry);
    }
    // Closing flushes the compressor and writes the end of the archive, and only then is `used`
    // final. Copying the buffer before this would give a cut archive.
    archive_write_close(writer);
    archive_write_free(writer);
    return std::string(buffer.data(), used);
}

// What a background fetch told, collected for the test to wait on.
class FetchLog {
public:
    // Both functions hold a pointer to this log, so it has to outlive the fetch. They lock because
    // they may run on the fetch's thread while the test reads.
    ToolManager::Callbacks callbacks() {
        return {[this](const ToolProgress& progress) {
                    std::lock_guard guard(lock_);
                    progress_.push_back(progress);
                    changed_.notify_all();
                },
                [this](const ToolsResult& result) {
                    std::lock_guard guard(lock_);
                    result_ = result;
                    changed_.notify_all();
                }};
    }

    // A result that came in before the call is found at once. `result_` is never cleared, so a log
    // serves one fetch: for a second one this would return the first result.
    ToolsResult wait_for_result() {
        std::unique_lock guard(lock_);
        if (!changed_.wait_for(guard, kWaitLimit, [&] { return result_.has_value(); })) {
            throw std::runtime_error("the fetch did not finish");
        }
        return *result_;
    }

    // Waits until some bytes of a download have arrived.
    bool wait_for_bytes() {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, kWaitLimit, [&] {
            for (const ToolProgress& progress : progress_) {
                if (progress.stage == ToolStage::downloading && progress.received > 0) return true;
            }
            return false;
        });
    }

    // Returns a copy, so the caller can go through it without the lock while more progress comes
    // in.
    std::vector<ToolProgress> progress() {
        std::lock_guard guard(lock_);
        return progress_;
    }

private:
    std::mutex lock_;  // guards everything below
    std::condition_variable changed_;
    std::vector<ToolProgress> progress_;
    std::optional<ToolsResult> result_;
};

const std::string kDenoAsset = "deno-x86_64-unknown-linux-gnu.zip";
const std::string kFfmpegAsset = "ffmpeg-master-latest-linux64-gpl.tar.xz";
const std::string kFfmpegBin = "ffmpeg-master-latest-linux64-gpl/bin/";
const std::string kFfmpegVersion = "N-118000-g1234567-20261201";

class ToolManagerTest : public testing::Test {
protected:
    // Runs before each test, so the tool folder exists but is empty, and a test changes only the
    // routes it is about.
    void SetUp() override {
        fs::create_directories(bin());
        publish_good_releases();
    }

    // The four releases as the real hosts lay them out.
    void publish_good_releases() {
        const std::string ytdlp = stamped_program("2026.12.01");
        serve("/yt/yt-dlp_linux", ytdlp);
        // The second line, with a digest that fits nothing here, means the right sum has to be
        // found by file name and not by taking any line of the list.
        serve("/yt/SHA2-256SUMS", sums({{platform::sha256_hex(ytdlp), "yt-dlp_linux"}, {std::string(64, '0'), "yt-dlp.exe"}}));
        const std::string nightly = stamped_program("2026.12.14.233000");
        serve("/nightly/yt-dlp_linux", nightly);
        serve("/nightly/SHA2-256SUMS", sums({{platform::sha256_hex(nightly), "yt-dlp_linux"}}));
        // The tag leads to the download path below: "v1.32.0" is the folder as it stands, while
        // the version shown to the user is 1.32.0.
        serve("/api/releases/latest", R"({"tag_name": "v1.32.0"})");
        serve("/gdl/download/v1.32.0/gallery-dl.bin", stamped_program("1.32.0"));
        publish_deno(make_archive("zip", {{"deno", stamped_program("deno 2.1.4 (stable, release, x86_64-unknown-linux-gnu)")}}));
        // Two programs in a subfolder, and a licence file that must not end up in the tool folder.
        publish_ffmpeg(make_archive(
            "tar.xz", {{kFfmpegBin + "ffmpeg", stamped_program("ffmpeg version " + kFfmpegVersion + " Copyright (c) 2000-2026")},
                       {kFfmpegBin + "ffprobe", stamped_program("ffprobe version " + kFfmpegVersion + " Copyright")},
                       {"ffmpeg-master-latest-linux64-gpl/LICENSE.txt", "GPL"}}));
        // Newer than the 2026.12.01 that the stable release serves, so a check for updates has
        // something to tell.
        serve("/ghapi/latest", R"({"tag_name": "2026.12.10"})");
    }

    // Publishes the digest of whatever archive it is given. A bad archive therefore passes the
    // checksum, and a test reaches the checks that come after it.
    void publish_deno(const std::string& archive) {
        serve("/deno/" + kDenoAsset, archive);
        serve("/deno/" + kDenoAsset + ".sha256sum", platform::sha256_hex(archive) + "  " + kDenoAsset + "\n");
    }

    void publish_ffmpeg(const std::string& archive) {
        serve("/ffmpeg/" + kFfmpegAsset, archive);
        serve("/ffmpeg/checksums.sha256", sums({{platform::sha256_hex(archive), kFfmpegAsset}}));
    }

    // One line for each file in the form sha256sum writes: the digest, two spaces, the name.
    static std::string sums(const std::vector<std::pair<std::string, std::string>>& lines) {
        std::string text;
        for (const auto& [digest, name] : lines) text += digest + "  " + name + "\n";
        return text;
    }

    // Serves `bytes` at `path` from now on.
    void serve(const std::string& path, const std::string& bytes) {
        // A new file for each call, so a body the server may still be sending from an earlier
        // route is not overwritten.
        const fs::path file = served_ / ("file-" + std::to_string(++served_files_));
        write_bytes(file, bytes);
        routes_[path] = {{"body_file", file.string()}};
        // The server gets the whole table each time, so `routes_` has to hold every route that
        // should go on working.
        server_.set_routes(routes_);
    }

    // Changes how a path answers. Unless the new route brings its own body, it keeps the file
    // served there before: `{"send_bytes", 5000}` on the yt-dlp path cuts the good program short,
    // while a route with "body" replaces it.
    void set_route(const std::string& path, Json route) {
        if (routes_.contains(path) && routes_[path].contains("body_file") && !route.contains("body")) {
            route["body_file"] = routes_[path]["body_file"];
        }
        routes_[path] = std::move(route);
        server_.set_routes(routes_);
    }

    // Points each source at the local server and trusts its test certificate, so the fetches go
    // through real HTTPS without leaving the machine.
    ToolSources sources() {
        ToolSources sources;
        sources.releases.ytdlp_release_url = server_.url("/yt/");
        sources.releases.gallerydl_latest_release_url = server_.url("/api/releases/latest");
        sources.releases.gallerydl_release_download_url = server_.url("/gdl/download/");
        sources.releases.https.ca_bundle = certificates_.trusted.certificate.string();
        sources.ytdlp_nightly_release_url = server_.url("/nightly/");
        sources.deno_release_url = server_.url("/deno/");
        sources.ffmpeg_release_url = server_.url("/ffmpeg/");
        sources.ytdlp_latest_release_api_url = server_.url("/ghapi/latest");
        return sources;
    }

    // Each call gives a separate manager over the same folder and record file, as a restart or a
    // second running copy would have.
    ToolManager manager() { return ToolManager(bin(), records(), sources()); }

    // Waits for the end before it returns, because the callbacks point into the local log. The
    // progress is dropped; a test that needs it keeps a log of its own.
    ToolsResult install(ToolManager& tools, std::vector<ToolId> which, Channel channel = Channel::stable) {
        FetchLog log;
        tools.start_install(std::move(which), channel, log.callbacks());
        return log.wait_for_result();
    }

    // The reference leads into the given vector. With a temporary, as in
    // `status_of(tools.status(), ...)`, it may be used only within the same expression.
    static const ToolStatus& status_of(const std::vector<ToolStatus>& statuses, ToolId tool) {
        for (const ToolStatus& status : statuses) {
            if (status.tool == tool) return status;
        }
        throw std::runtime_error("no status");
    }

    // The files in the tool folder, by name.
    std::set<std::string> files_in_bin() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(bin())) names.insert(entry.path().filename().string());
        // The lock file may stay behind after a manager's work and says nothing about the tools,
        // so it is left out. Erasing a name that is not there does nothing.
        names.erase("tools.lock");
        return names;
    }

    fs::path bin() const { return folder_ / "bin"; }
    fs::path records() const { return folder_ / "tools.json"; }

    const TestCertificates& certificates_ = TestCertificates::shared();
    ScratchFolder folder_;
    ScratchFolder served_;
    ScratchFolder server_folder_;
    // Members are built in the order they are declared, so the certificates and the server's
    // folder have to stand above this line. The server is also destroyed before the folders it
    // reads from.
    HttpsTestServer server_{certificates_.trusted, server_folder_.path()};
    Json routes_ = Json::object();
    int served_files_ = 0;
};

TEST_F(ToolManagerTest, FetchesEveryMissingToolChecksItAndTellsItsStatus) {
    ToolManager tools = manager();
    EXPECT_EQ(tools.missing_tools().size(), 4u);
    FetchLog log;
    tools.start_install({all_tools, all_tools + 4}, Channel::stable, log.callbacks());
    const ToolsResult result = log.wait_for_result();

    EXPECT_EQ(result.state, RunEnd::ok) << result.words;
    EXPECT_EQ(result.words,
              "yt-dlp 2026.12.01 is installed. gallery-dl 1.32.0 is installed. ffmpeg " + kFfmpegVersion +
                  " is installed. deno 2.1.4 is installed.");
    EXPECT_TRUE(tools.missing_tools().empty());
    EXPECT_EQ(files_in_bin(), (std::set<std::string>{"yt-dlp", "gallery-dl", "ffmpeg", "ffprobe", "deno"}));
    EXPECT_TRUE(platform::is_program_file(bin() / "ffprobe"));

    const std::vector<ToolStatus> statuses = tools.status();
    const std::pair<ToolId, std::string> versions[] = {{ToolId::ytdlp, "2026.12.01"},
                                                       {ToolId::gallerydl, "1.32.0"},
                                                       {ToolId::ffmpeg, kFfmpegVersion},
                                                       {ToolId::deno, "2.1.4"}};
    for (const auto& [tool, version] : versions) {
        const ToolStatus& status = status_of(statuses, tool);
        EXPECT_TRUE(status.present);
        EXPECT_EQ(status.version, version);
        EXPECT_EQ(status.origin, ToolOrigin::fetched);
        EXPECT_TRUE(status.last_check_ok);
        EXPECT_EQ(status.last_check, std::string(tool_name(tool)) + " " + version + " is installed.");
        EXPECT_FALSE(status.can_go_back);
    }
    // Each tool's bar went from the download to its end, with the size the
    // server announced.
    bool saw_total = false;
    for (const ToolProgress& progress : log.progress()) {
        saw_total = saw_total || (progress.stage == ToolStage::downloading && progress.total && progress.received == *progress.total);
    }
    EXPECT_TRUE(saw_total);
    EXPECT_EQ(log.progress().back().stage, ToolStage::done);
}

TEST_F(ToolManagerTest, AnUpdateKeepsThePreviousVersionAndGoingBackRestoresIt) {
    const std::string old_ytdlp = stamped_program("2026.11.01");
    const std::string old_ffmpeg = stamped_program("ffmpeg version N-117000-gabcdef0-20261101 Copyright");
    const std::string old_ffprobe = stamped_program("ffprobe version N-117000-gabcdef0-20261101 Copyright");
    write_bytes(bin() / "yt-dlp", old_ytdlp);
    write_bytes(bin() / "ffmpeg", old_ffmpeg);
    write_bytes(bin() / "ffprobe", old_ffprobe);
    for (const char* name : {"yt-dlp", "ffmpeg", "ffprobe"}) platform::make_executable(bin() / name);
    ToolManager tools = manager();

    EXPECT_EQ(install(tools, {ToolId::ytdlp, ToolId::ffmpeg}).state, RunEnd::ok);
    std::vector<ToolStatus> statuses = tools.status();
    EXPECT_EQ(status_of(statuses, ToolId::ytdlp).origin, ToolOrigin::updated);
    EXPECT_TRUE(status_of(statuses, ToolId::ytdlp).can_go_back);
    EXPECT_TRUE(status_of(statuses, ToolId::ffmpeg).can_go_back);
    EXPECT_EQ(read_bytes(bin() / "yt-dlp.previous"), old_ytdlp);

    EXPECT_EQ(tools.go_back(ToolId::ytdlp), "yt-dlp is 2026.11.01 again.");
    EXPECT_EQ(tools.go_back(ToolId::ffmpeg), "ffmpeg is N-117000-gabcdef0-20261101 again.");
    EXPECT_EQ(read_bytes(bin() / "yt-dlp"), old_ytdlp);
    EXPECT_EQ(read_bytes(bin() / "ffmpeg"), old_ffmpeg);
    EXPECT_EQ(read_bytes(bin() / "ffprobe"), old_ffprobe);
    statuses = tools.status();
    EXPECT_FALSE(status_of(statuses, ToolId::ytdlp).can_go_back);
    EXPECT_EQ(status_of(statuses, ToolId::ytdlp).last_check, "yt-dlp is 2026.11.01 again.");

    try {
        tools.go_back(ToolId::ytdlp);
        ADD_FAILURE() << "a second go-back had nothing to restore";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "There is no earlier version of yt-dlp to go back to.");
    }
}

TEST_F(ToolManagerTest, YtdlpFollowsTheNightlyChannelWhenAsked) {
    ToolManager tools = manager();
    const ToolsResult result = install(tools, {ToolId::ytdlp}, Channel::nightly);
    EXPECT_EQ(result.words, "yt-dlp 2026.12.14.233000 is installed.");
    // The version alone would not show which lists were read, so the server's record has to name
    // the nightly checksum list and not the stable one.
    const auto requests = server_.requests();
    EXPECT_NE(std::find(requests.begin(), requests.end(), "/nightly/SHA2-256SUMS"), requests.end());
    EXPECT_EQ(std::find(requests.begin(), requests.end(), "/yt/SHA2-256SUMS"), requests.end());
}

// Every fault leaves the tool that was there, no temporary file, and words
// that say what went wrong.
TEST_F(ToolManagerTest, EachFaultLeavesTheInstalledToolAndSaysWhy) {
    const std::string html = "<!DOCTYPE html><html><body>Sign in</body></html>";
    const std::string good_deno = stamped_program("deno 2.1.4 (stable, release, x86_64-unknown-linux-gnu)");
    struct Case {
        const char* name;
        ToolId tool;
        std::function<void()> publish;
        std::string words;
    };
    const Case cases[] = {
        {"program 404", ToolId::ytdlp, [&] { set_route("/yt/yt-dlp_linux", {{"status", 404}, {"body", "Not Found"}}); },
         "answered with an error (HTTP 404)"},
        {"checksum list 500", ToolId::ytdlp, [&] { set_route("/yt/SHA2-256SUMS", {{"status", 500}, {"body", "oops"}}); },
         "answered with an error (HTTP 500)"},
        {"HTML with status 200", ToolId::ytdlp, [&] { set_route("/yt/yt-dlp_linux", {{"body", html}}); },
         "does not match the checksum"},
        {"HTML checksum file", ToolId::deno, [&] { set_route("/deno/" + kDenoAsset + ".sha256sum", {{"body", html}}); },
         "could not be read"},
        {"cut body", ToolId::ytdlp, [&] { set_route("/yt/yt-dlp_linux", {{"send_bytes", 5000}}); }, "broke off"},
        {"body longer than announced", ToolId::ytdlp,
         [&] { set_route("/yt/yt-dlp_linux", {{"content_length", 5000}}); }, "does not match the checksum"},
        {"asset not listed", ToolId::ffmpeg,
         [&] { serve("/ffmpeg/checksums.sha256", sums({{std::string(64, 'a'), "ffmpeg-master-latest-win64-gpl.zip"}})); },
         "could not be read"},
        {"wrong sum", ToolId::deno,
         [&] { serve("/deno/" + kDenoAsset + ".sha256sum", std::string(64, 'b') + "  " + kDenoAsset + "\n"); },
         "does not match the checksum"},
        {"archive without the program", ToolId::deno, [&] { publish_deno(make_archive("zip", {{"README.md", "deno"}})); },
         "archive was refused"},
        {"ffmpeg without ffprobe", ToolId::ffmpeg,
         [&] {
             publish_ffmpeg(make_archive("tar.xz", {{kFfmpegBin + "ffmpeg", stamped_program("ffmpeg version N-1-20261201")}}));
         },
         "archive was refused"},
        {"parent step", ToolId::deno,
         [&] { publish_deno(make_archive("zip", {{"deno", good_deno}, {"../evil", "x"}})); }, "archive was refused"},
        {"absolute name", ToolId::deno,
         [&] { publish_deno(make_archive("zip", {{"deno", good_deno}, {"/tmp/evil", "x"}})); }, "archive was refused"},
        {"symlink entry", ToolId::deno,
         [&] { publish_deno(make_archive("zip", {{"deno", "", "/usr/bin/env"}})); }, "archive was refused"},
        {"program fails --version", ToolId::deno,
         [&] { publish_deno(make_archive("zip", {{"deno", stamped_program("")}})); }, "does not run here"},
        {"not a program", ToolId::deno, [&] { publish_deno(make_archive("zip", {{"deno", "#!/bin/sh\necho 1\n"}})); },
         "is not a program for this system"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> names =
            c.tool == ToolId::ffmpeg ? std::vector<std::string>{"ffmpeg", "ffprobe"}
                                     : std::vector<std::string>{std::string(tool_name(c.tool))};
        for (const std::string& name : names) write_bytes(bin() / name, "old " + name);
        const std::set<std::string> before = files_in_bin();
        c.publish();
        ToolManager tools = manager();

        const ToolsResult result = install(tools, {c.tool});
        EXPECT_EQ(result.state, RunEnd::error);
        // The tool was there: an update that failed says the old one works on.
        const std::string name(tool_name(c.tool));
        EXPECT_TRUE(result.words.starts_with(name + " was not updated. ")) << result.words;
        EXPECT_TRUE(result.words.ends_with(" The " + name + " you had is still in use.")) << result.words;
        EXPECT_NE(result.words.find(c.words), std::string::npos) << result.words;
        for (const std::string& name : names) EXPECT_EQ(read_bytes(bin() / name), "old " + name);
        EXPECT_EQ(files_in_bin(), before);
        const ToolStatus& status = status_of(result.tools, c.tool);
        EXPECT_FALSE(status.last_check_ok);
        EXPECT_EQ(status.last_check, result.words);

        routes_ = Json::object();
        publish_good_releases();
    }
}

TEST_F(ToolManagerTest, AFullDiskLeavesTheInstalledTool) {
    write_bytes(bin() / "deno", "old deno");
    ToolManager tools = manager();
    ToolsResult result;
    {
        const FileSizeLimit full_disk(4096);
        result = install(tools, {ToolId::deno});
    }
    EXPECT_EQ(result.state, RunEnd::error);
    EXPECT_NE(result.words.find("Could not save the new deno in the tool folder"), std::string::npos) << result.words;
    EXPECT_EQ(read_bytes(bin() / "deno"), "old deno");
    EXPECT_EQ(files_in_bin(), std::set<std::string>{"deno"});
}

TEST_F(ToolManagerTest, ASecondRequestWhileOneRunsIsTurnedAwayAndCancelLeavesTheTool) {
    write_bytes(bin() / "yt-dlp", "old yt-dlp");
    // The program arrives in part, then nothing more until the test cancels.
    set_route("/yt/yt-dlp_linux", {{"stall_after", 9000}, {"stall", 60}});
    ToolManager tools = manager();
    FetchLog log;
    tools.start_install({ToolId::ytdlp}, Channel::stable, log.callbacks());
    ASSERT_TRUE(log.wait_for_bytes());

    auto expect_busy = [](const std::function<void()>& request) {
        try {
            request();
            ADD_FAILURE() << "a second request was taken";
        } catch (const std::runtime_error& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with("The tools are busy: ")) << error.what();
        }
    };
    FetchLog second;
    expect_busy([&] { tools.start_install({ToolId::deno}, Channel::stable, second.callbacks()); });
    expect_busy([&] { tools.go_back(ToolId::ytdlp); });
    // Another copy of the program, with the same tool folder.
    ToolManager other_copy = manager();
    expect_busy([&] { other_copy.start_install({ToolId::deno}, Channel::stable, second.callbacks()); });

    tools.cancel();
    const ToolsResult result = log.wait_for_result();
    EXPECT_EQ(result.state, RunEnd::cancelled);
    EXPECT_EQ(result.words, "Cancelled. yt-dlp was left as it was.");
    EXPECT_EQ(log.progress().back().stage, ToolStage::cancelled);
    EXPECT_EQ(read_bytes(bin() / "yt-dlp"), "old yt-dlp");
    EXPECT_EQ(files_in_bin(), std::set<std::string>{"yt-dlp"});

    // Once it has ended, the next request is taken.
    EXPECT_EQ(install(other_copy, {ToolId::deno}).state, RunEnd::ok);
}

TEST_F(ToolManagerTest, LeftoversOfAnInterruptedFetchGoAtTheNextStart) {
    // Names that come close but must stay: the kept earlier version, a user's own file, and a tool
    // name with an ending that is not one of the fetch's own.
    const std::set<std::string> kept = {"yt-dlp", "yt-dlp.previous", "notes.txt", "yt-dlp.tmp"};
    for (const std::string& name : kept) write_bytes(bin() / name, name);
    for (const char* leftover : {"yt-dlp.download-0123456789ab", "ffmpeg.new-0123456789ab", "deno.download-ff"}) {
        write_bytes(bin() / leftover, "partial");
    }
    ToolManager tools = manager();
    {
        // While another copy of the program holds the folder, they may be its own.
        const auto held = platform::FileLock::try_lock(bin() / "tools.lock");
        tools.remove_unfinished();
        // Four kept files and three leftovers, seven in all: nothing was removed.
        EXPECT_EQ(files_in_bin().size(), kept.size() + 3);
    }
    tools.remove_unfinished();
    EXPECT_EQ(files_in_bin(), kept);
}

TEST_F(ToolManagerTest, TheDailyCheckComparesWithTheLatestStableRelease) {
    write_bytes(bin() / "yt-dlp", stamped_program("2026.12.01"));
    platform::make_executable(bin() / "yt-dlp");
    ToolManager tools = manager();

    EXPECT_EQ(tools.check_for_update(true), "yt-dlp 2026.12.10 is out; you have 2026.12.01.");
    EXPECT_EQ(tools.check_for_update(true), std::nullopt);  // asked less than a day ago
    serve("/ghapi/latest", R"({"tag_name": "2026.12.01"})");
    EXPECT_EQ(tools.check_for_update(false), "yt-dlp 2026.12.01 is the latest.");

    set_route("/ghapi/latest", {{"status", 500}, {"body", "down"}});
    try {
        tools.check_for_update(false);
        ADD_FAILURE() << "a failed check gave an answer";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("HTTP 500"), std::string::npos) << error.what();
    }
    EXPECT_FALSE(status_of(tools.status(), ToolId::ytdlp).last_check_ok);

    // A yt-dlp put in place since (by whatever) is not shown beside the old failure.
    write_bytes(bin() / "yt-dlp", stamped_program("2026.12.10"));
    fs::last_write_time(bin() / "yt-dlp", fs::file_time_type::clock::now() + std::chrono::seconds(5));
    const ToolStatus replaced = status_of(tools.status(), ToolId::ytdlp);
    EXPECT_EQ(replaced.last_check, "");
    EXPECT_TRUE(replaced.last_check_ok);
}

TEST_F(ToolManagerTest, StatusGivesAgesAndOriginsAndSurvivesAGarbledRecordFile) {
    const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    const std::chrono::year_month_day old_day{today - std::chrono::days(100)};
    char version[16];
    std::snprintf(version, sizeof version, "%04d.%02u.%02u", static_cast<int>(old_day.year()),
                  static_cast<unsigned>(old_day.month()), static_cast<unsigned>(old_day.day()));
    write_bytes(bin() / "yt-dlp", stamped_program(version));
    write_bytes(bin() / "gallery-dl", stamped_program("1.25.3"));
    for (const char* name : {"yt-dlp", "gallery-dl"}) platform::make_executable(bin() / name);
    fs::last_write_time(bin() / "gallery-dl", fs::file_time_type::clock::now() - std::chrono::days(10));

    const std::string garbage[] = {"not json", "[1, 2]", R"({"tools": 7})", R"({"tools": {"yt-dlp": "x"}})",
                                   std::string(300 * 1024, ' ') + "{}", "{\"tools\": {\"yt-dlp\": {\"origin\": 5}}}"};
    for (const std::string& text : garbage) {
        SCOPED_TRACE(text.substr(0, 40));
        write_bytes(records(), text);
        ToolManager tools = manager();
        const std::vector<ToolStatus> statuses = tools.status();
        const ToolStatus& ytdlp = status_of(statuses, ToolId::ytdlp);
        EXPECT_EQ(ytdlp.version, version);
        EXPECT_EQ(ytdlp.age_days, 100);
        EXPECT_EQ(ytdlp.origin, ToolOrigin::unknown);
        EXPECT_EQ(ToolManager::age_warning(ytdlp),
                  "yt-dlp " + std::string(version) + " is 3 months old; sites change often. Update now?");
        EXPECT_EQ(status_of(statuses, ToolId::gallerydl).age_days, 10);
        EXPECT_FALSE(status_of(statuses, ToolId::ffmpeg).present);

        tools.note_origin(ToolId::ytdlp, ToolOrigin::debian);
        tools.note_origin(ToolId::gallerydl, ToolOrigin::bundled);
        EXPECT_EQ(status_of(tools.status(), ToolId::ytdlp).origin, ToolOrigin::debian);
        EXPECT_EQ(status_of(tools.status(), ToolId::gallerydl).origin, ToolOrigin::bundled);
        EXPECT_TRUE(parse_outside_json(read_bytes(records())).is_object());
    }
}

}  // namespace
}  // namespace tessary::engine
