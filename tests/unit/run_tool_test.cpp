// Running a tool with limits, against the fake tool: lines, the caps, the
// time limit and the cancel, each of which must end the whole tree.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "fake_tools.hpp"
#include "platform/environment.hpp"
#include "platform/run_tool.hpp"

using namespace tessary::platform;
using namespace std::chrono_literals;
using tessary::test::FakeToolFolder;
using tessary::test::process_ends_within;

namespace {

class RunTool : public ::testing::Test {
protected:
    // In the scripts a doubled backslash, as in "\\n", reaches the fake tool as an escape to
    // print, while a plain "\n" ends a script command.
    LaunchOptions launch(const std::string& name, const std::string& script) const {
        LaunchOptions options;
        options.argv = {(tools.bin() / "yt-dlp").string(), tools.script(name, script)};
        options.environment = current_environment();
        return options;
    }
    // at() throws if the fake tool recorded no such call, so a tool that never ran fails the test
    // instead of giving a made-up pid.
    long long tool_pid(std::size_t call) const { return tools.calls().at(call)["pid"].get<long long>(); }

    FakeToolFolder tools;
};

}  // namespace

TEST_F(RunTool, HandsOnLinesInOrderAndKeepsTheOutputAsPrinted) {
    std::vector<std::string> lines;
    RunOptions options;
    options.max_output = 1024;
    options.on_line = [&](const std::string& line) { lines.push_back(line); };
    RunResult run = run_tool(launch("lines", "out one\\ntwo\\r\\nthree\\rlast\nexit 3\n"), options);
    EXPECT_EQ(run.start, RunStart::started);
    EXPECT_EQ(run.exit_status, 3);
    // CR LF and a lone CR both end a line and are handed on as "\n". The unfinished last piece
    // comes without one, and run.output keeps the raw bytes.
    EXPECT_EQ(lines, (std::vector<std::string>{"one\n", "two\n", "three\n", "last"}));
    EXPECT_EQ(run.output, "one\ntwo\r\nthree\rlast");
    EXPECT_FALSE(run.timed_out || run.cancelled || run.output_cut);
}

TEST_F(RunTool, CutsALineAtItsBoundAndGoesOnWithTheNext) {
    std::vector<std::string> lines;
    RunOptions options;
    options.max_line_bytes = 10;
    options.on_line = [&](const std::string& line) { lines.push_back(line); };
    RunResult run = run_tool(launch("long", "out 0123456789ABCDEF\\nshort\\n\n"), options);
    // Of the 16 characters the first 10 are kept and "ABCDEF" is dropped, not handed on as a line
    // of its own. The added "\n" does not count towards the bound.
    EXPECT_EQ(lines, (std::vector<std::string>{"0123456789\n", "short\n"}));
    EXPECT_EQ(run.output, "") << "nothing is kept without max_output";
}

TEST_F(RunTool, KillsAToolThatPrintsPastTheCapAndKeepsNothing) {
    RunOptions options;
    options.max_output = 1000;
    RunResult run = run_tool(launch("flood", "lines 5000\nsleep 60000\nexit 0\n"), options);
    EXPECT_TRUE(run.output_cut);
    // Going past the cap discards the output altogether; it is not shortened to the first 1000
    // bytes.
    EXPECT_EQ(run.output, "");
    // A status of -9 stands for death by signal 9, SIGKILL; a script left to finish would have
    // given 0.
    EXPECT_EQ(run.exit_status, -9);
}

TEST_F(RunTool, KillsTheWholeTreeAtTheTimeLimit) {
    RunOptions options;
    options.timeout = 500ms;
    RunResult run = run_tool(launch("hangs", "grandchild\nout ready\\n\nsleep 60000\nexit 0\n"), options);
    EXPECT_TRUE(run.timed_out);
    EXPECT_FALSE(run.cancelled);
    EXPECT_EQ(run.exit_status, -9);
    // The grandchild is checked by its own pid, because killing just the direct child could leave
    // it running. The wait allows for a process that takes a moment to vanish.
    EXPECT_TRUE(process_ends_within(tools.grandchildren().at(0), 10'000ms));
}

TEST_F(RunTool, TimesEachRunOnItsOwnWhileSeveralRunAtOnce) {
    // The longer limit is watched first, so the timer must wake for the
    // shorter one that comes after it.
    RunOptions patient;
    patient.timeout = 60s;
    // The run with the 60 s limit needs its own thread, since run_tool blocks until its tool ends.
    // It lasts 1.5 s, well beyond the other run's 300 ms limit, so its status 0 shows that the
    // shorter limit did not touch it.
    auto quick = std::async(std::launch::async, [&] {
        return run_tool(launch("quick", "out started\\n\nsleep 1500\nexit 0\n"), patient);
    });
    RunOptions impatient;
    impatient.timeout = 300ms;
    RunResult hung = run_tool(launch("hung", "sleep 60000\nexit 0\n"), impatient);
    EXPECT_TRUE(hung.timed_out);
    RunResult finished = quick.get();
    EXPECT_FALSE(finished.timed_out);
    EXPECT_EQ(finished.exit_status, 0);
}

TEST_F(RunTool, ACancelFromAnotherThreadKillsTheTreeWithoutWaitingForALine) {
    RunCancel cancel;
    std::promise<void> ready;
    RunOptions options;
    options.cancel = &cancel;
    options.on_line = [&](const std::string& line) {
        // The script prints this after its grandchild command, so the cancel comes when there is a
        // tree to kill. A promise can be set once only, which the exact comparison and the single
        // "ready" ensure.
        if (line == "ready\n") ready.set_value();
    };
    std::thread canceller([&] {
        ready.get_future().wait();
        cancel.cancel();
    });
    RunResult run = run_tool(launch("waits", "grandchild\nout ready\\n\nsleep 60000\nexit 0\n"), options);
    // The thread uses cancel and ready by reference, so it must end before they go out of scope.
    canceller.join();
    EXPECT_TRUE(run.cancelled);
    // A cancel during the run still counts as started; RunStart::cancelled is kept for a tool that
    // was never launched, as in the next test.
    EXPECT_EQ(run.start, RunStart::started);
    EXPECT_EQ(run.exit_status, -9);
    EXPECT_TRUE(process_ends_within(tools.grandchildren().at(0), 10'000ms));
}

// A caller that holds what its lines cause hands it on after each read, so
// a line is not kept back while the tool goes quiet.
TEST_F(RunTool, AfterEachReadItsLinesHaveAllBeenHandedOn) {
    RunCancel cancel;
    std::vector<std::string> lines;
    std::vector<std::string> seen_after_read;
    RunOptions options;
    options.cancel = &cancel;
    options.on_line = [&](const std::string& line) { lines.push_back(line); };
    options.after_read = [&] {
        seen_after_read = lines;
        if (!lines.empty()) cancel.cancel();  // the tool would sleep on
    };
    run_tool(launch("quiet", "out one\\ntwo\\n\nsleep 60000\nexit 0\n"), options);
    EXPECT_EQ(seen_after_read, (std::vector<std::string>{"one\n", "two\n"}));
}

TEST_F(RunTool, NeverStartsATool) {
    struct Case {
        const char* name;
        bool cancelled_first;
        bool may_start;
    };
    // Both ways of holding a tool back must give the same result: the first cancels although
    // may_start would agree, the second refuses with no cancel given.
    for (const Case& c : {Case{"cancelled before the start", true, true}, Case{"refused by may_start", false, false}}) {
        RunCancel cancel;
        if (c.cancelled_first) cancel.cancel();
        RunOptions options;
        options.cancel = &cancel;
        options.may_start = [&] { return c.may_start; };
        bool started = false;
        options.on_started = [&] { started = true; };
        RunResult run = run_tool(launch("never", "exit 0\n"), options);
        EXPECT_EQ(run.start, RunStart::cancelled) << c.name;
        EXPECT_TRUE(run.cancelled) << c.name;
        EXPECT_FALSE(started) << c.name;
    }
    // The fake tool records its calls, so an empty list after both cases confirms what the results
    // claim.
    EXPECT_TRUE(tools.calls().empty());
}

TEST_F(RunTool, GivesTheSystemsWordsForAProgramThatCannotStart) {
    LaunchOptions missing;
    missing.argv = {"/nonexistent/yt-dlp", "--version"};
    // A failed launch comes back in the result rather than as an exception, with both the path and
    // the system's message in start_error.
    RunResult run = run_tool(missing, {});
    EXPECT_EQ(run.start, RunStart::failed);
    EXPECT_NE(run.start_error.find("/nonexistent/yt-dlp"), std::string::npos) << run.start_error;
    EXPECT_NE(run.start_error.find("No such file"), std::string::npos) << run.start_error;
}

TEST_F(RunTool, KillsTheToolWhenALineHandlerThrowsAndPassesTheErrorOn) {
    RunOptions options;
    options.on_line = [](const std::string&) { throw std::runtime_error("the page has gone"); };
    EXPECT_THROW(run_tool(launch("orphan", "grandchild\nout ready\\n\nsleep 60000\nexit 0\n"), options),
                 std::runtime_error);
    // The exception leaves no RunResult to look at, so the pids recorded by the fake tool are used
    // to see that both processes are gone.
    EXPECT_TRUE(process_ends_within(tool_pid(0), 10'000ms));
    EXPECT_TRUE(process_ends_within(tools.grandchildren().at(0), 10'000ms));
}
