// The Windows platform layer under the real system calls (run under Wine in
// CI): the command-line quoting end to end, one pipe for output and errors,
// cancelling a whole tool tree, and folder names beyond Latin-1.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "engine/jobs/downloader.hpp"
#include "engine/store/settings.hpp"
#include "fake_tools.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/run_tool.hpp"
#include "platform/utf8_path.hpp"
#include "recording_front_end.hpp"

namespace tessary::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Letters outside Latin-1 (Greek, Cyrillic, CJK), which the ANSI code page
// of a Western system cannot hold.
const std::string kForeign = "\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1-\xd0\x9f\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0-"
                             "\xe5\xb7\xa5\xe5\x85\xb7";

std::string test_tool(const std::string& name) {
    return platform::utf8_from_path(fs::path(TESSARY_TEST_TOOLS_DIR) / (name + ".exe"));
}

// Reads until a read gives 0, the end of the pipe. That comes only when every process holding the
// writing end has closed it, not just when the started program ends, and the test of tools started
// together depends on this.
std::string read_all(platform::Process& process) {
    std::string output;
    char buffer[4096];
    while (std::size_t count = process.read_output(buffer, sizeof buffer)) output.append(buffer, count);
    return output;
}

// What print_argv.exe received for `arguments`.
std::vector<std::string> round_trip(const std::vector<std::string>& arguments) {
    platform::LaunchOptions launch;
    launch.argv = {test_tool("print_argv")};
    launch.argv.insert(launch.argv.end(), arguments.begin(), arguments.end());
    // The child gets this one variable and nothing else, so the result does not depend on the
    // environment the tests run in.
    launch.environment = platform::Environment{{"SYSTEMROOT", "C:\\windows"}};
    launch.hide_console_window = true;
    auto process = platform::Process::start(launch);
    // Read before waiting: a child with more output than the pipe holds would block on writing
    // while this side blocked in wait().
    std::string output = read_all(*process);
    EXPECT_EQ(process->wait(), 0);
    // The program answers in JSON, so empty arguments, tabs and quotes come back unambiguously,
    // which plain lines could not show.
    return Json::parse(output).get<std::vector<std::string>>();
}

TEST(WindowsProcess, ArgumentsReachTheProgramExactlyThroughTheQuoting) {
    // 9 + 300 + 18 = 327 characters, beyond the classic limit of 260 for a path. It is only an
    // argument here and must arrive uncut.
    const std::string long_path = "C:\\Media\\" + std::string(300, 'x') + "\\%(title)s.%(ext)s";
    // Windows passes one command line that the child splits again. An empty argument vanishes
    // unless it is quoted, and backslashes count as escapes only before a quote: "ends with
    // space\" needs quotes, so its last backslash must be doubled or it would escape the closing
    // one. %PATH%, ^ and & have to arrive as written, because no shell takes part.
    const std::vector<std::vector<std::string>> cases = {
        {""},
        {"", "", ""},
        {"plain", "with space", "with\ttab"},
        {"\"", "\"\"", "a\"b\"c", " \" "},
        {"\\", "\\\\", "ends\\", "ends with space\\", "ends with two\\\\", "\\\"", "\\\\\"", "x\\\\\\\" y"},
        {"C:\\Program Files\\Tessary\\", "\\\\server\\share\\"},
        {"na\xc3\xafve", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xe3\x82\xbf\xe3\x82\xa4\xe3\x83\x88\xe3\x83\xab",
         "emoji \xf0\x9f\x98\x80", "\xc3\xa9\\\"", kForeign},
        {"ffmpeg -y -i {} {}.png && del {}", "%PATH%", "a^b|c<d>e&f"},
        {long_path},
    };
    for (const auto& arguments : cases) EXPECT_EQ(round_trip(arguments), arguments);
}

TEST(WindowsProcess, OutputAndErrorsArriveOnOnePipeAndTheExitCodeComesBack) {
    platform::LaunchOptions launch;
    // 1>&2 sends the second echo to the error output. The & signs separate the commands, and exit
    // 7 gives a code that neither success nor a common failure would produce.
    launch.argv = {"cmd.exe", "/c", "echo to-out& echo to-err 1>&2& exit 7"};
    launch.environment = platform::current_environment();
    launch.hide_console_window = true;
    auto process = platform::Process::start(launch);
    const std::string output = read_all(*process);
    // Looks only for the presence of both texts, not for their order.
    EXPECT_NE(output.find("to-out"), std::string::npos) << output;
    EXPECT_NE(output.find("to-err"), std::string::npos) << output;
    EXPECT_EQ(process->wait(), 7);
    // Asking again must give the same code, so the result has to outlast the first wait.
    EXPECT_EQ(process->wait(), 7);
}

TEST(WindowsProcess, AProgramThatCannotStartFailsInTheSystemsWords) {
    platform::LaunchOptions launch;
    launch.argv = {"C:\\no such folder\\tool.exe", "x"};
    try {
        platform::Process::start(launch);
        FAIL() << "started";
    } catch (const platform::ProcessError& e) {
        const std::string words = e.what();
        const std::string prefix = "cannot start C:\\no such folder\\tool.exe: ";
        // rfind from position 0 matches only at the start. ASSERT, since the length check below
        // means nothing without the prefix.
        ASSERT_EQ(words.rfind(prefix, 0), 0u) << words;
        // The system's message depends on its language, so only its being there is checked: more
        // than three characters after the prefix.
        EXPECT_GT(words.size(), prefix.size() + 3) << words;
    }
}

TEST(WindowsProcess, ToolsStartedTogetherNeverHoldEachOthersPipe) {
    FakeToolFolder tools;
    const std::string slow = tools.script("slow", "sleep 20000\n");
    // The fault looked for depends on the timing of two starts, so one round could miss it.
    for (int round = 0; round < 5; ++round) {
        // A failed start comes back through get() as this test's failure.
        auto starter = std::async(std::launch::async, [&] {
            platform::LaunchOptions launch;
            launch.argv = {platform::utf8_from_path(tools.bin() / "yt-dlp.exe"), slow};
            launch.environment = platform::current_environment();
            return platform::Process::start(launch);
        });
        // print_argv ends at once: its output must end then too, although
        // the sleeper started at the same moment still runs.
        EXPECT_EQ(round_trip({"quick"}), std::vector<std::string>{"quick"});
        const std::shared_ptr<platform::Process> sleeper = starter.get();
        // Had the sleeper inherited print_argv's pipe, the read in round_trip would have lasted
        // until the 20 s sleep was over, and the sleeper would be gone by now.
        EXPECT_TRUE(process_is_running(sleeper->id()));
        sleeper->kill_tree();
        // After the kill the sleeper's own pipe must end as well, with nothing written to it.
        EXPECT_EQ(read_all(*sleeper), "");
    }
}

// The time limit and the cancel of run_tool reach the grandchild whose
// parent has already ended, as yt-dlp.exe's own two processes and ffmpeg do.
class WindowsRunTool : public ::testing::Test {
protected:
    // The fake tool takes its orders from the script whose argument tools.script returns, in the
    // place where a real call has the address.
    platform::LaunchOptions launch(const std::string& name, const std::string& script) const {
        platform::LaunchOptions options;
        options.argv = {platform::utf8_from_path(tools.bin() / "yt-dlp.exe"), tools.script(name, script)};
        options.environment = platform::current_environment();
        options.hide_console_window = true;
        return options;
    }
    FakeToolFolder tools;
};

TEST_F(WindowsRunTool, TheTimeLimitEndsTheToolAndItsOrphanedGrandchild) {
    platform::RunOptions options;
    // Far below the 60 s sleep, so the tool cannot end by itself first.
    options.timeout = 1000ms;
    std::vector<std::string> lines;
    options.on_line = [&](const std::string& line) { lines.push_back(line); };
    const platform::RunResult run =
        platform::run_tool(launch("hangs", "grandchild\nout ready\\r\\n\nsleep 60000\nexit 0\n"), options);
    EXPECT_TRUE(run.timed_out);
    // The tool writes \r\n and the line arrives with \n alone, so callers can compare lines the
    // same way on both systems.
    EXPECT_EQ(lines, std::vector<std::string>{"ready\n"});
    // Ending is not instant after a kill, so up to 10 s are allowed; at(0) throws if the script
    // never started a grandchild.
    EXPECT_TRUE(process_ends_within(tools.grandchildren().at(0), 10000ms));
}

TEST_F(WindowsRunTool, ACancelFromAnotherThreadEndsTheToolAndItsOrphanedGrandchild) {
    // Declared before the thread that uses it, which is joined below before this goes out of
    // scope.
    platform::RunCancel cancel;
    std::promise<void> ready;
    platform::RunOptions options;
    options.cancel = &cancel;
    options.on_line = [&](const std::string& line) {
        // A promise can be set only once and throws the second time, so the script must print
        // "ready" exactly once.
        if (line == "ready\n") ready.set_value();
    };
    // Bounded, so that a tool that never starts fails the test instead of
    // leaving it waiting.
    std::thread canceller([&, ready_seen = ready.get_future()] {
        ready_seen.wait_for(60s);
        cancel.cancel();
    });
    const platform::RunResult run =
        platform::run_tool(launch("waits", "grandchild\nout ready\\n\nsleep 60000\nexit 0\n"), options);
    // Joined before the checks; a thread still joinable when destroyed would end the whole test
    // program.
    canceller.join();
    EXPECT_TRUE(run.cancelled);
    EXPECT_FALSE(run.timed_out);
    EXPECT_TRUE(process_ends_within(tools.grandchildren().at(0), 10000ms));
}

TEST_F(WindowsRunTool, AToolPrintingPastTheCapIsKilledAndAMissingOneGivesTheSystemsWords) {
    platform::RunOptions options;
    // 5000 lines go well past this, and the sleep after them means the run ends soon only if the
    // tool is killed.
    options.max_output = 1000;
    const platform::RunResult flood = platform::run_tool(launch("flood", "lines 5000\nsleep 60000\nexit 0\n"), options);
    EXPECT_TRUE(flood.output_cut);
    // Output that was cut comes back empty and not as its first part, so output_cut is what tells
    // it from a tool that printed nothing.
    EXPECT_EQ(flood.output, "");

    platform::LaunchOptions missing;
    missing.argv = {"C:\\no such folder\\tool.exe"};
    // Process::start throws for the same program; run_tool instead reports the failure in its
    // result, with the same words.
    const platform::RunResult run = platform::run_tool(missing, {});
    EXPECT_EQ(run.start, platform::RunStart::failed);
    EXPECT_EQ(run.start_error.rfind("cannot start C:\\no such folder\\tool.exe: ", 0), 0u) << run.start_error;
}

class WindowsDownloads : public ::testing::Test {
protected:
    // The order of the members matters: the downloader is built from the two above it and, being
    // last, is destroyed before them.
    FakeToolFolder tools;
    RecordingFrontEnd front_end;
    engine::Downloader downloader{platform::utf8_from_path(tools.bin()), front_end};
    // Waits for running jobs before the front end they report to is destroyed, also when an ASSERT
    // has left the test early.
    void TearDown() override { downloader.wait_for_idle(); }
};

TEST_F(WindowsDownloads, CancelEndsTheToolAndTheGrandchildWhoseParentHasEnded) {
    // The script's path takes the place of the address, and save_path is only passed on.
    downloader.start_download("video", tools.script("slow", "grandchild\nout ready\\n\nsleep 30000\nexit 0\n"),
                              Json{{"save_path", "C:\\d"}});
    // The script starts the grandchild before it prints "ready", so once this is in the log both
    // processes exist and their ids can be read.
    ASSERT_TRUE(front_end.wait_for_log("ready"));
    const long long tool = tools.calls().at(0)["pid"].get<long long>();
    const long long grandchild = tools.grandchildren().at(0);
    ASSERT_TRUE(process_is_running(grandchild));

    downloader.cancel_download("video");
    EXPECT_TRUE(process_ends_within(tool, 10000ms));
    EXPECT_TRUE(process_ends_within(grandchild, 10000ms));
    // Waiting until idle before reading the statuses shows that exactly one final status came,
    // with none following the cancel.
    downloader.wait_for_idle();
    EXPECT_EQ(front_end.final_statuses("video"), std::vector<std::string>{"cancelled"});
}

TEST_F(WindowsDownloads, AToolThatCannotStartEndsTheJobWithError) {
    // The fixture has already put the tool there, so it is taken away after the downloader was
    // built and the start itself fails.
    fs::remove(tools.bin() / "yt-dlp.exe");
    downloader.start_download("video", "https://example.invalid/v", Json{{"save_path", "C:\\d"}});
    EXPECT_EQ(front_end.wait_for_final_status("video"), "error");
    // The log must name the program, or the user could not tell what is missing.
    EXPECT_NE(front_end.log().find("yt-dlp.exe"), std::string::npos) << front_end.log();
}

TEST(WindowsFolders, ToolAndSaveFoldersWithLettersBeyondLatin1) {
    ScratchFolder scratch;
    // path_from_utf8 is needed: on Windows a path made straight from a narrow string is read in
    // the ANSI code page, which would spoil these letters.
    const fs::path tool_folder = scratch.path() / platform::path_from_utf8("tools-" + kForeign);
    fs::create_directories(tool_folder);
    install_test_tool("fake_tool", tool_folder / "yt-dlp");
    const std::string save_folder = platform::utf8_from_path(scratch.path() / platform::path_from_utf8("save-" + kForeign));

    RecordingFrontEnd front_end;
    engine::Downloader downloader{platform::utf8_from_path(tool_folder), front_end};
    downloader.start_download("video", "https://example.invalid/v", Json{{"save_path", save_folder}});
    EXPECT_EQ(front_end.wait_for_final_status("video"), "finished") << front_end.log();
    downloader.wait_for_idle();

    std::ifstream calls(tool_folder / "calls.jsonl");
    std::string line;
    // A record starts on a line of its own (fake_tool.cpp).
    while (std::getline(calls, line) && line.empty()) {
    }
    ASSERT_FALSE(line.empty());
    const Json call = Json::parse(line);
    // The tool's own folder comes first in its PATH, ahead of the ";" and the rest, so programs
    // beside it are found before others of the same name.
    EXPECT_EQ(call["path"].get<std::string>().rfind(platform::utf8_from_path(tool_folder) + ";", 0), 0u);
    const std::string arguments = call["args"].dump(-1, ' ', false);
    EXPECT_NE(arguments.find("save-" + kForeign), std::string::npos) << arguments;

    // Settings and the single-copy lock in such a folder too.
    const fs::path data = scratch.path() / platform::path_from_utf8("data-" + kForeign);
    // A temporary manager that is gone after this line, so the next one has to read the value back
    // from the folder.
    engine::SettingsManager(data).save_setting("video", "save_path", save_folder);
    EXPECT_EQ(engine::SettingsManager(data).get_all_settings()["video"]["save_path"], save_folder);
    auto lock = platform::FileLock::try_lock(data / "lock");
    ASSERT_NE(lock, nullptr);
    // The lock excludes a second holder even within one process, and refusal is a null pointer,
    // not an exception. Only after reset() can it be taken again.
    EXPECT_EQ(platform::FileLock::try_lock(data / "lock"), nullptr);
    lock.reset();
    EXPECT_NE(platform::FileLock::try_lock(data / "lock"), nullptr);
}

TEST(WindowsFiles, ReplacingAFileSwapsTheContentsAndFailsInTheSystemsWords) {
    ScratchFolder scratch;
    write_bytes(scratch / "old", "old");
    write_bytes(scratch / "new", "new");
    // The first path is moved over the second: the target takes the new contents and the source
    // name disappears.
    platform::replace_file(scratch / "new", scratch / "old");
    EXPECT_EQ(read_bytes(scratch / "old"), "new");
    EXPECT_FALSE(fs::exists(scratch / "new"));
    try {
        platform::replace_file(scratch / "missing", scratch / "old");
        FAIL() << "replaced";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("cannot replace"), std::string::npos) << e.what();
    }
}

// The child's C runtime finds the DevTools pipe on its descriptors 3 and 4,
// as Chromium reads it.
TEST(WindowsProcess, HandsTheDevToolsPipeToTheChildsDescriptorsThreeAndFour) {
    platform::LaunchOptions launch;
    launch.argv = {test_tool("devtools_echo")};
    launch.environment = platform::Environment{{"SYSTEMROOT", "C:\\windows"}};
    launch.hide_console_window = true;
    // Output is not captured, so the DevTools pipe is the only channel that can carry the answer.
    launch.capture_output = false;
    launch.devtools_pipe = true;
    auto process = platform::Process::start(launch);
    auto pipe = process->devtools_pipe();
    ASSERT_NE(pipe, nullptr);
    // Messages on this pipe end with a zero byte. It is added as a character, because a zero
    // inside the literal would end the text when it is turned into a string.
    const std::string message = std::string("{\"id\":1,\"method\":\"Browser.getVersion\"}") + '\0';
    pipe->write(message);
    std::string answer;
    char buffer[256];
    while (std::size_t count = pipe->read(buffer, sizeof buffer)) answer.append(buffer, count);
    // The loop above ends when the child closes its end. The zero byte is compared as well, so a
    // lost end mark would show.
    EXPECT_EQ(answer, message);
    EXPECT_EQ(process->wait(), 0);
}

}  // namespace
}  // namespace tessary::test
