// The whole program: its start, its window (a stand-in browser script named
// chromium first on PATH), its end, and its failure at startup.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "fake_tools.hpp"
#include "page_client.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "scratch_folder.hpp"

namespace tessary {
namespace {

namespace fs = std::filesystem;

class ProgramTest : public ::testing::Test {
protected:
    ProgramTest() {
        fs::create_directories(scratch_ / "appdata");
        fs::create_directories(scratch_ / "home");
        fs::create_directories(scratch_ / "path");
    }
    ~ProgramTest() override {
        // Whatever a failed test left running.
        for (auto& process : helpers_) process->kill_tree();
        // Null when the test ended before it started the program.
        if (program_) program_->kill_tree();
    }

    // A "chromium" that records its arguments and process id, then runs `then`.
    void install_browser(const std::string& then) {
        fs::path script = scratch_ / "path" / "chromium";
        // Arguments go one to a line, so a test can compare them as text. The shell's own id is
        // written next, and its final newline tells a reader that the number is complete.
        test::write_bytes(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (scratch_ / "browser-args").string() +
                                      "\"\necho $$ > \"" + (scratch_ / "browser-pid").string() + "\"\n" + then + "\n");
        fs::permissions(script, fs::perms::owner_all);
    }

    void start(const std::string& appdata, const std::string& path_extra = ":/usr/bin:/bin",
               const platform::Environment& extra = {}, const std::string& program = TESSARY_PROGRAM) {
        platform::LaunchOptions options;
        options.argv = {program};
        options.environment = platform::current_environment();
        for (const auto& [name, value] : extra) options.environment[name] = value;
        options.environment["APPDATA"] = appdata;
        options.environment["HOME"] = (scratch_ / "home").string();
        options.environment["PATH"] = (scratch_ / "path").string() + path_extra;
        program_ = platform::Process::start(options);
    }

    // The program's output up to and including the first line holding `text`.
    std::string read_until(const std::string& text) {
        char buffer[1024];
        // Returns at once if the text is already in output_, even from an earlier start. A read of
        // 0 bytes means the output has ended, so the result may lack the text and callers have to
        // check. It may also hold more than was asked for, as reads come in blocks.
        while (output_.find(text) == std::string::npos) {
            std::size_t count = program_->read_output(buffer, sizeof buffer);
            if (count == 0) break;
            output_.append(buffer, count);
        }
        return output_;
    }

    int wait_for_end() {
        // The text never comes, so this reads until the program closes its output. Reading before
        // waiting matters: a program blocked on a full pipe would never end.
        read_until("\x01never printed");
        return program_->wait();
    }

    std::string appdata() const { return (scratch_ / "appdata").string(); }

    // Without a window the program prints the page's address: a page on it.
    std::unique_ptr<test::PageClient> connect_to_printed_address() {
        read_until("The program ends when");
        std::smatch address;
        // The match points into output_, so nothing may be read into output_ until port and token
        // have been taken from it.
        if (!std::regex_search(output_, address,
                               std::regex("\nhttp://127\\.0\\.0\\.1:(\\d+)/index\\.html\\?token=([0-9a-f]{32})\n")))
            throw std::runtime_error("no address printed: " + output_);
        test::PageConnection connection;
        connection.port = static_cast<unsigned short>(std::stoi(address[1]));
        connection.token = address[2];
        return std::make_unique<test::PageClient>(connection);
    }

    // Without a window the program ends when the last page has left: open
    // it, make one call, and leave.
    void use_printed_address_then_leave() {
        std::unique_ptr<test::PageClient> page = connect_to_printed_address();
        page->call(1, "fetch_video_resolutions", {"https://example.com/"});
        // The client is destroyed as the function returns, and that is the leaving which lets the
        // program end.
        EXPECT_EQ(page->answer(1)["result"], Json::array());
    }

    // The arguments of the next call of the page function `function` that
    // `match` accepts.
    static Json wait_for_call(test::PageClient& page, const std::string& function,
                              const std::function<bool(const Json& args)>& match = {}) {
        // Bounded, so that a call that never comes fails the test rather
        // than holding it while the page's other messages keep arriving.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        // The time is looked at between messages only. Calls that do not match are consumed and
        // gone, so a test must wait for its calls in the order in which they come.
        while (std::chrono::steady_clock::now() < deadline) {
            Json message = page.next();
            if (message.value("call", "") == function && (!match || match(message["args"]))) return message["args"];
        }
        throw std::runtime_error("no " + function + " call came in 120 s");
    }

    // The program's tool folder with the fake tool as yt-dlp, and a script
    // for it (passed as the address) that finds `file` already downloaded.
    std::string install_fake_yt_dlp_finding(const fs::path& file) {
        fs::path bin = scratch_ / "appdata" / "TessaryDownloader" / "bin";
        fs::create_directories(bin);
        test::install_test_tool("fake_tool", bin / "yt-dlp");
        // Two characters, a backslash and an n, go into the script for the fake tool to print as a
        // newline; the real newline after them ends the script's line.
        test::write_bytes(scratch_ / "saved", "out [download] " + file.string() + " has already been downloaded\\n\n");
        // The address serves only to carry the script's path to the fake tool, so nothing needs to
        // listen there.
        return "http://127.0.0.1:9/?script=" + (scratch_ / "saved").string();
    }

    std::string answer(test::PageClient& page, const std::string& operation, const Json& args, const char* key) {
        page.call(++last_call_, operation, args);
        Json reply = page.answer(last_call_);
        // Gives the value as JSON text: null becomes "null" and a text keeps its quotes. If the
        // key is missing the whole reply is returned in words, so a failed comparison shows what
        // came instead.
        return reply.contains(key) ? reply[key].dump() : "no " + std::string(key) + ": " + reply.dump();
    }

    // A helper process whose output is read line by line; killed at the end.
    std::shared_ptr<platform::Process> start_helper(const std::vector<std::string>& argv) {
        platform::LaunchOptions options;
        options.argv = argv;
        options.environment = platform::current_environment();
        // Kept in helpers_ so that the destructor can kill it even if the test stops early.
        helpers_.push_back(platform::Process::start(options));
        return helpers_.back();
    }
    // Reads one byte at a time, so that nothing after the newline is taken from the next call. An
    // empty result stands for an empty line or the end of the output.
    static std::string read_line(platform::Process& process) {
        std::string line;
        char c;
        while (process.read_output(&c, 1) == 1 && c != '\n') line.push_back(c);
        return line;
    }

    // The file's text once it has some, waiting up to 10 s.
    static std::string wait_for_text(const fs::path& file) {
        for (int attempt = 0; attempt < 400; ++attempt) {
            std::string text = test::read_bytes(file);
            // The closing newline marks the text as complete; without it the writer may still be
            // in the middle of a line.
            if (!text.empty() && text.back() == '\n') return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return "";
    }

    test::ScratchFolder scratch_;
    std::shared_ptr<platform::Process> program_;
    std::string output_;
    std::vector<std::shared_ptr<platform::Process>> helpers_;
    // Ids from answer() start at 101, clear of the small ones that tests give to their own calls.
    int last_call_ = 100;
};

// What a window showing one local page does without: background services,
// the GPU process, a spare renderer, and any host name but its own address
// (a regular expression: the resolver rule's star and dots are escaped).
const std::string one_page_window_switches =
    "--disable-component-update\n--disable-sync\n--disable-extensions\n"
    "--disable-component-extensions-with-background-pages\n--disable-default-apps\n--disable-domain-reliability\n"
    "--disable-breakpad\n--metrics-recording-only\n--no-pings\n--password-store=basic\n"
    "--host-resolver-rules=MAP \\* ~NOTFOUND, EXCLUDE 127\\.0\\.0\\.1\n"
    "--disable-background-networking\n--disable-client-side-phishing-detection\n--no-proxy-server\n--disable-gpu\n"
    "--disable-features=SpareRendererForSitePerProcess,Translate,MediaRouter,DialMediaRouteProvider,"
    "OptimizationHints,AutofillServerCommunication,CertificateTransparencyComponentUpdater\n"
    "--enable-features=NetworkServiceInProcess2\n";

TEST_F(ProgramTest, OpensTheWindowAndEndsWhenItCloses) {
    // A browser that ends with status 0 counts as a window that was opened and closed.
    install_browser("exit 0");
    start(appdata());
    // After this the output is complete and the browser has written its arguments.
    EXPECT_EQ(wait_for_end(), 0);
    std::smatch serving;
    ASSERT_TRUE(std::regex_search(output_, serving, std::regex("Tessary Downloader serving on http://127\\.0\\.0\\.1:(\\d+)/\n")))
        << output_;
    std::string arguments = test::read_bytes(scratch_ / "browser-args");
    std::string expected_start = "--app=http://127.0.0.1:" + serving[1].str() + "/index.html?token=";
    // A match at position 0 is a test for the beginning: the port the browser was sent to must be
    // the one the program printed.
    ASSERT_EQ(arguments.rfind(expected_start, 0), 0u) << arguments;
    // The expression has to cover all the remaining text, so a switch that is added, missing or
    // out of order fails the test. The token is 32 hexadecimal digits.
    EXPECT_TRUE(std::regex_match(arguments.substr(expected_start.size()),
                                 std::regex("[0-9a-f]{32}\n--window-size=1200,800\n--user-data-dir=" + appdata() +
                                            "/TessaryDownloader/browser-profile\n--no-first-run\n--no-default-browser-check\n" +
                                            one_page_window_switches +
                                            // Chromium refuses to run as root with its sandbox.
                                            (platform::running_as_root() ? "--no-sandbox\n" : ""))))
        << arguments;
    EXPECT_EQ(arguments.find("remote-debugging"), std::string::npos);
    // The tool folder is made at startup although no tool is installed.
    EXPECT_TRUE(fs::is_directory(scratch_ / "appdata" / "TessaryDownloader" / "bin"));
}

TEST_F(ProgramTest, TerminationClosesTheWindowToo) {
    // exec turns the shell into sleep under the same process id, so the recorded id is that of the
    // process which has to end.
    install_browser("exec sleep 600");
    start(appdata());
    read_until("serving on");
    long long browser = 0;
    // The browser may write its id only after the program says it is serving, so this asks again
    // for up to 200 times 25 ms, 5 s. A number without its newline is not read yet.
    for (int attempt = 0; attempt < 200 && browser == 0; ++attempt) {
        std::string pid = test::read_bytes(scratch_ / "browser-pid");
        if (!pid.empty() && pid.back() == '\n') browser = std::stoll(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_NE(browser, 0);
    ::kill(static_cast<pid_t>(program_->id()), SIGTERM);
    EXPECT_EQ(wait_for_end(), 0);
    // The program's own end proves nothing about its child, so the browser's process is watched
    // separately.
    EXPECT_TRUE(test::process_ends_within(browser, std::chrono::seconds(10)));
}

TEST_F(ProgramTest, ASecondCopyGetsABrowserProfileOfItsOwn) {
    // Chromium hands a start on a profile in use to the browser already
    // running and exits at once, which would end the second copy at once too.
    // A later start runs as a second copy only when the running one cannot
    // be reached: here its channel is gone.
    fs::path profiles = scratch_ / "profiles";
    fs::path script = scratch_ / "path" / "chromium";
    test::write_bytes(script, "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in --user-data-dir=*) echo \"${a#*=}\" >> \"" +
                                  profiles.string() + "\";; esac; done\nexec sleep 600\n");
    fs::permissions(script, fs::perms::owner_all);
    auto profile_lines = [&] {
        std::vector<std::string> lines;
        std::istringstream text(test::read_bytes(profiles));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines;
    };
    auto wait_for_lines = [&](std::size_t count) {
        for (int attempt = 0; attempt < 400 && profile_lines().size() < count; ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        return profile_lines();
    };

    start(appdata());
    read_until("serving on");
    wait_for_lines(1);
    std::shared_ptr<platform::Process> first = program_;
    output_.clear();
    fs::remove(fs::path(appdata()) / "TessaryDownloader" / "hand-over" / "channel");
    start(appdata());
    read_until("serving on");
    auto lines = wait_for_lines(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], appdata() + "/TessaryDownloader/browser-profile");
    EXPECT_NE(lines[1], lines[0]);
    EXPECT_TRUE(fs::is_directory(lines[1]));

    ::kill(static_cast<pid_t>(program_->id()), SIGTERM);
    EXPECT_EQ(wait_for_end(), 0);
    EXPECT_FALSE(fs::exists(lines[1])) << "the second copy left its profile behind";
    ::kill(static_cast<pid_t>(first->id()), SIGTERM);
    EXPECT_EQ(first->wait(), 0);
}

TEST_F(ProgramTest, WithoutBrowserPrintsTheAddressAndEndsWhenThePageLeaves) {
    start(appdata(), "");  // no browser anywhere on PATH
    use_printed_address_then_leave();
    EXPECT_EQ(wait_for_end(), 0);
}

// The desktop's libraries come with a module beside the program, loaded at
// the first call that needs it: a program whose module is missing still
// runs, and says what is missing where it needs it.
TEST_F(ProgramTest, WithoutItsDesktopModuleTheProgramRunsAndItsDialogsSayWhatIsMissing) {
    const fs::path copy = scratch_ / "program";
    fs::create_directories(copy);
    fs::copy_file(TESSARY_PROGRAM, copy / fs::path(TESSARY_PROGRAM).filename());
    fs::copy(fs::path(TESSARY_DIST_DIR) / "web", copy / "web", fs::copy_options::recursive);
    start(appdata(), "", {}, (copy / fs::path(TESSARY_PROGRAM).filename()).string());
    std::unique_ptr<test::PageClient> page = connect_to_printed_address();
    EXPECT_EQ(answer(*page, "get_clipboard_text", Json::array(), "result"), "\"\"");
    const std::string refusal = answer(*page, "select_save_location", Json::array(), "error");
    EXPECT_NE(refusal.find("libtessary-desktop.so could not be loaded"), std::string::npos) << refusal;
}

TEST_F(ProgramTest, ABrowserThatFailsAtOnceLeavesTheAddressToOpen) {
    install_browser("exit 1");  // as Chromium does with no display
    start(appdata());
    use_printed_address_then_leave();
    // Status 1 is told apart from the status 0 of a closed window: the program stays up, says what
    // happened and prints its address.
    EXPECT_NE(output_.find("The browser ended at once with status 1."), std::string::npos) << output_;
    EXPECT_EQ(wait_for_end(), 0);
}

TEST_F(ProgramTest, StartupFailurePrintsItsWordsAndFails) {
    // An ordinary file where the data folder should be: no folder can be made beneath it, and the
    // system's words for that are expected in the output.
    test::write_bytes(scratch_ / "not-a-folder", "");
    install_browser("exit 0");
    start((scratch_ / "not-a-folder").string());
    EXPECT_EQ(wait_for_end(), 1);
    EXPECT_NE(output_.find("Tessary Downloader could not start: "), std::string::npos) << output_;
    EXPECT_NE(output_.find("Not a directory"), std::string::npos) << output_;
    // The browser records its arguments as soon as it runs, so a missing record means that it was
    // never started.
    EXPECT_FALSE(fs::exists(scratch_ / "browser-args"));
}

TEST_F(ProgramTest, TheDownloadHistoryOutlivesARestartAndAKillDuringADownload) {
    const fs::path clip = scratch_ / "save" / "clip.mp4";
    fs::create_directories(clip.parent_path());
    // Ten bytes, which the report and the history entry have to give as the size.
    test::write_bytes(clip, "0123456789");
    const std::string saved = install_fake_yt_dlp_finding(clip);
    // Prints a line and then sleeps, which keeps the second download running until the program is
    // killed.
    test::write_bytes(scratch_ / "slow", "out ready\\n\nsleep 30000\n");
    const Json options = {{"save_path", (scratch_ / "save").string()}};

    start(appdata(), "");
    auto page = connect_to_printed_address();
    page->call(1, "start_single_video_download", {"video", saved, options});
    // The second argument of job_report is the report; its "entry" is the id under which the
    // history lists the download.
    const Json report = wait_for_call(*page, "job_report")[1];
    EXPECT_EQ(report["files"], Json::array({clip.string()}));
    EXPECT_EQ(report["bytes"], 10) << report.dump();
    page->call(2, "start_single_audio_download", {"audio", "http://127.0.0.1:9/?script=" + (scratch_ / "slow").string(), options});
    // Only once the tool has spoken is the download certain to be under way, so the kill cannot
    // come too early.
    wait_for_call(*page, "handle_log", [](const Json& args) { return args == Json{"ready\n", "audio"}; });
    ::kill(static_cast<pid_t>(program_->id()), SIGKILL);
    // A process ended by a signal gives the negative signal number, so the program had no chance
    // to finish anything in order.
    EXPECT_EQ(program_->wait(), -SIGKILL);
    // The tool runs in a group of its own and outlives the program.
    std::istringstream calls(test::read_bytes(scratch_ / "appdata" / "TessaryDownloader" / "bin" / "calls.jsonl"));
    for (std::string line; std::getline(calls, line);)
        if (!line.empty()) ::kill(static_cast<pid_t>(Json::parse(line)["pid"]), SIGKILL);
    page.reset();

    // The old output holds the address of the killed program, which the next connection would
    // otherwise use.
    output_.clear();
    start(appdata(), "");
    page = connect_to_printed_address();
    page->call(3, "list_downloads", Json::array());
    const Json entries = page->answer(3)["result"];
    // Newest first: entry 0 is the audio download that was cut off, entry 1 the finished video.
    ASSERT_EQ(entries.size(), 2u) << entries.dump();
    EXPECT_EQ(entries[0]["kind"], "audio");
    // The killed program could not record an end. The next start finds the entry without one and
    // shows it as interrupted, with no report.
    EXPECT_EQ(entries[0]["status"], "interrupted");
    EXPECT_EQ(entries[0]["report"], nullptr);
    EXPECT_EQ(entries[1]["id"], report["entry"]);
    EXPECT_EQ(entries[1]["kind"], "video");
    EXPECT_EQ(entries[1]["address"], saved);
    EXPECT_EQ(entries[1]["options"], options);
    EXPECT_EQ(entries[1]["status"], "finished");
    EXPECT_EQ(entries[1]["title"], "clip");
    EXPECT_EQ(entries[1]["report"]["bytes"], 10);
    page.reset();
    ::kill(static_cast<pid_t>(program_->id()), SIGTERM);
    EXPECT_EQ(wait_for_end(), 0);
}

// The window starts while the history is read: the page's first calls,
// made as soon as the program serves, wait for it and get all of it, the
// queue's entry that a kill cut short already paused.
TEST_F(ProgramTest, ThePagesFirstCallsGetTheWholeHistoryReadAfterTheStart) {
    const fs::path data = scratch_ / "appdata" / "TessaryDownloader";
    fs::create_directories(data);
    std::string journal =
        Json{{"id", "cut-short"}, {"kind", "video"}, {"address", "https://example.com/v"}, {"queued", true},
             {"status", "running"}, {"order", 1}, {"job", "queue-1"}}
            .dump() + "\n";
    for (int i = 0; i < 6000; ++i) {
        const Json entry = {{"id", "entry" + std::to_string(i)}, {"kind", "video"}, {"title", std::to_string(i)},
                            {"status", "finished"}};
        journal += entry.dump() + "\n";
    }
    test::write_bytes(data / "downloads.jsonl", journal);
    start(appdata(), "");
    auto page = connect_to_printed_address();
    page->call(1, "list_downloads", Json::array());
    page->call(2, "list_queue", Json::array());
    const Json entries = page->answer(1)["result"];
    ASSERT_EQ(entries.size(), 5001u);
    EXPECT_EQ(entries[0]["title"], "5999");
    EXPECT_EQ(entries[4999]["title"], "1000");
    EXPECT_EQ(entries[5000]["id"], "cut-short");
    const Json queue = page->answer(2)["result"]["entries"];
    ASSERT_EQ(queue.size(), 1u) << queue.dump();
    EXPECT_EQ(queue[0]["status"], "paused");
    page.reset();
    ::kill(static_cast<pid_t>(program_->id()), SIGTERM);
    EXPECT_EQ(wait_for_end(), 0);
}

TEST_F(ProgramTest, ClosingTheWindowEndsARunningDownloadsToolsAndRecordsItStopped) {
    const fs::path bin = scratch_ / "appdata" / "TessaryDownloader" / "bin";
    fs::create_directories(bin);
    test::install_test_tool("fake_tool", bin / "yt-dlp");
    const fs::path part = scratch_ / "save" / "clip.mp4.part";
    fs::create_directories(part.parent_path());
    test::write_bytes(part, "partial");
    // The first line makes the tool start a process of its own, so the test can see that the whole
    // tree is ended and not just the tool.
    test::write_bytes(scratch_ / "slow", "grandchild\nout ready\\n\nsleep 30000\n");

    start(appdata(), "");  // no browser: the window is the page client, and it closes when that leaves
    auto page = connect_to_printed_address();
    page->call(1, "start_single_video_download", {"video", "http://127.0.0.1:9/?script=" + (scratch_ / "slow").string(), {{"save_path", (scratch_ / "save").string()}}});
    // "ready" is printed after the grandchild has been started, so both process ids can be read
    // from their files from here on.
    wait_for_call(*page, "handle_log", [](const Json& args) { return args == Json{"ready\n", "video"}; });
    // A single tool has run, so the file is one line and can be parsed as a whole.
    const long long tool = Json::parse(test::read_bytes(bin / "calls.jsonl"))["pid"].get<long long>();
    const long long grandchild = std::stoll(test::read_bytes(bin / "grandchildren"));
    // The client's leaving stands for the closing of the window.
    page.reset();
    EXPECT_EQ(wait_for_end(), 0);
    // Killed before the program ended; the bound only covers the system's
    // finishing the kill.
    EXPECT_TRUE(test::process_ends_within(tool, std::chrono::seconds(5)));
    EXPECT_TRUE(test::process_ends_within(grandchild, std::chrono::seconds(5)));
    // Stopping the download leaves the partial file with its content.
    EXPECT_EQ(test::read_bytes(part), "partial");

    output_.clear();
    start(appdata(), "");
    page = connect_to_printed_address();
    page->call(2, "list_downloads", Json::array());
    const Json entries = page->answer(2)["result"];
    ASSERT_EQ(entries.size(), 1u) << entries.dump();
    // "stopped" and not "interrupted": here the program ended in order and recorded the reason and
    // the time itself.
    EXPECT_EQ(entries[0]["status"], "stopped");
    EXPECT_EQ(entries[0]["report"]["words"], "Stopped when the window closed");
    EXPECT_TRUE(entries[0]["ended"].is_number());
    page.reset();
    ::kill(static_cast<pid_t>(program_->id()), SIGTERM);
    EXPECT_EQ(wait_for_end(), 0);
}

TEST_F(ProgramTest, AnUpdateCutShortByTheProgramsEndLeavesItsDownloadToTheNextStart) {
    // What an update leaves when the program ends between its download and
    // its rename: the tool as it was, and the unfinished download beside it.
    const fs::path bin = scratch_ / "appdata" / "TessaryDownloader" / "bin";
    fs::create_directories(bin);
    test::install_test_tool("fake_tool", bin / "yt-dlp");
    test::write_bytes(bin / "yt-dlp.tmp", "half a download");
    test::write_bytes(bin / "gallery-dl.tmp", "half a download");
    start(appdata(), "");
    use_printed_address_then_leave();
    EXPECT_EQ(wait_for_end(), 0);
    // Leftovers are cleared for both tools, also for gallery-dl, which is not installed here.
    EXPECT_FALSE(fs::exists(bin / "yt-dlp.tmp"));
    EXPECT_FALSE(fs::exists(bin / "gallery-dl.tmp"));
    // The installed tool is kept; only the unfinished download beside it goes.
    EXPECT_TRUE(fs::exists(bin / "yt-dlp"));
}

TEST_F(ProgramTest, OpenAndShowHandOnlyReportedFilesToTheDesktop) {
    // The desktop's stand-ins: an xdg-open on PATH and a file manager on a
    // private session bus, each recording what it was asked.
    const fs::path opened = scratch_ / "xdg-open-calls";
    const fs::path shown = scratch_ / "file-manager-calls";
    // Each argument is added on a line of its own, so more than one file handed over would show as
    // more than one line.
    test::write_bytes(scratch_ / "path" / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + opened.string() + "\"\n");
    fs::permissions(scratch_ / "path" / "xdg-open", fs::perms::owner_all);
    test::write_bytes(scratch_ / "bus.conf",
                      "<busconfig><type>session</type><listen>unix:tmpdir=" + scratch_.path().string() +
                          "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                          "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n");
    // --nofork keeps the daemon in the process that was started, where the destructor can end it;
    // --print-address makes it write its address to the output read below.
    auto bus = start_helper({"dbus-daemon", "--config-file=" + (scratch_ / "bus.conf").string(), "--print-address",
                             "--nofork"});
    std::string address;  // after any warning the daemon prints
    // An empty line or the end of the output stops the loop as well, so a daemon that failed to
    // start is caught by the assertion.
    while (!address.starts_with("unix:") && (address = read_line(*bus)) != "") {
    }
    ASSERT_FALSE(address.empty());
    auto file_manager = start_helper({"/usr/bin/python3", TESSARY_SOURCE_DIR "/tests/support/file_manager_stand_in.py",
                                      address, shown.string()});
    // Without this wait a request to show a file could come before the file manager is on the bus,
    // and the folder would be opened instead.
    ASSERT_EQ(read_line(*file_manager), "ready");

    // The space in the name has to reach the file manager as %20, while xdg-open gets the plain
    // path.
    const fs::path clip = scratch_ / "save" / "my clip.mp4";
    fs::create_directories(clip.parent_path());
    test::write_bytes(clip, "0123456789");
    const std::string saved = install_fake_yt_dlp_finding(clip);
    start(appdata(), "", {{"DBUS_SESSION_BUS_ADDRESS", address}});
    auto page = connect_to_printed_address();
    page->call(1, "start_single_video_download", {"video", saved, {{"save_path", (scratch_ / "save").string()}}});
    const Json entry = wait_for_call(*page, "job_report")[1]["entry"];
    ASSERT_TRUE(entry.is_string());

    EXPECT_EQ(answer(*page, "open_download", {entry, 0}, "result"), "null");
    // The desktop's program runs on its own, so its record is waited for.
    EXPECT_EQ(wait_for_text(opened), clip.string() + "\n");
    EXPECT_EQ(answer(*page, "show_download", {entry, 0}, "result"), "null");
    EXPECT_EQ(Json::parse(wait_for_text(shown))["uris"], Json::array({"file://" + (scratch_ / "save").string() + "/my%20clip.mp4"}));

    // No file manager on the bus: the folder is opened instead.
    file_manager->kill_tree();
    // The process has to be gone, and its bus connection with it, before the next request looks
    // for a file manager.
    file_manager->wait();
    // Otherwise wait_for_text() would return the line from the earlier open_download at once.
    fs::remove(opened);
    EXPECT_EQ(answer(*page, "show_download", {entry, 0}, "result"), "null");
    EXPECT_EQ(wait_for_text(opened), (scratch_ / "save").string() + "\n");

    // With the file moved, the otherwise valid index 0 in the last row finds nothing at the
    // recorded path.
    fs::rename(clip, scratch_ / "moved.mp4");
    // The page's numbers are doubles: an index past 2^53 - 1 is refused in
    // words rather than read into a smaller integer.
    constexpr std::uint64_t kLargestSafeIndex = (std::uint64_t{1} << 53) - 1;
    struct {
        Json args;
        std::string error;
    } refused[] = {
        {{"no-such-entry", 0}, "This download is no longer in the history."},
        {{entry, 1}, "This download has no file number 2."},
        {{entry, kLargestSafeIndex}, "This download has no file number 9007199254740992."},
        {{entry, -1}, "A file number must be a whole number from 1 to 9007199254740992, not -1."},
        {{entry, kLargestSafeIndex + 1}, "A file number must be a whole number from 1 to 9007199254740992, not 9007199254740992."},
        {{entry, std::numeric_limits<std::int64_t>::max()},
         "A file number must be a whole number from 1 to 9007199254740992, not 9223372036854775807."},
        {{entry, std::numeric_limits<std::uint64_t>::max()},
         "A file number must be a whole number from 1 to 9007199254740992, not 18446744073709551615."},
        {{entry, 1.5}, "A file number must be a whole number from 1 to 9007199254740992, not 1.5."},
        {{entry, "1"}, "A file number must be a whole number from 1 to 9007199254740992, not \"1\"."},
        {{entry, 0}, "The file is no longer there: " + clip.string()},
    };
    for (const auto& c : refused) {
        // Both operations find the file by the same rules and must refuse in the same words. The
        // expected text is dumped as JSON because answer() returns it with quotes.
        for (const char* operation : {"open_download", "show_download"})
            EXPECT_EQ(answer(*page, operation, c.args, "error"), Json(c.error).dump()) << operation << c.args;
    }
    // Removing the entry leaves the file where it is.
    EXPECT_EQ(answer(*page, "remove_download", Json::array({entry}), "result"), "null");
    EXPECT_EQ(answer(*page, "list_downloads", Json::array(), "result"), "[]");
    EXPECT_TRUE(fs::exists(scratch_ / "moved.mp4"));
    // Cleared so that the last check can take a missing record as proof that nothing was opened.
    fs::remove(opened);
    // The id was valid until the entry was removed, so what may be opened depends on the history
    // as it stands at the time of the call.
    EXPECT_EQ(answer(*page, "open_download", {entry, 0}, "error"), Json("This download is no longer in the history.").dump());
    EXPECT_FALSE(fs::exists(opened));

    page.reset();
    ::kill(static_cast<pid_t>(program_->id()), SIGTERM);
    EXPECT_EQ(wait_for_end(), 0);
}

}  // namespace
}  // namespace tessary
