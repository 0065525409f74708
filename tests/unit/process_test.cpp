// The POSIX process layer against real programs (/bin/sh and friends).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "fake_tools.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"

using namespace tessary::platform;
using namespace std::chrono_literals;

namespace {

// The "sh" after the script becomes $0, so the first of `arguments` is $1 and "$@" holds exactly
// those given. Without it the first argument would be lost as the shell's name.
std::shared_ptr<Process> start_shell(const std::string& script, std::vector<std::string> arguments = {},
                                     Environment environment = current_environment()) {
    LaunchOptions options;
    options.argv = {"/bin/sh", "-c", script, "sh"};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.environment = std::move(environment);
    return Process::start(options);
}

// A count of 0 means the end of the output, which comes once every process holding the writing end
// has closed it, background children included. Tests drain the output before they wait, because a
// child blocked on a full pipe would never exit.
std::string read_all(Process& process) {
    std::string output;
    char buffer[4096];
    while (std::size_t count = process.read_output(buffer, sizeof buffer)) output.append(buffer, count);
    return output;
}

}  // namespace

TEST(Process, PassesEveryArgumentUnchangedWithoutAShell) {
    // printf repeats its format for each argument, so the brackets show where each begins and
    // ends, and the empty one appears as []. The text $(touch x) must come back unexpanded.
    auto process = start_shell("printf '[%s]\\n' \"$@\"", {"two words", "", "\"quoted\"", "$(touch x)", "ü*"});
    EXPECT_EQ(read_all(*process), "[two words]\n[]\n[\"quoted\"]\n[$(touch x)]\n[ü*]\n");
    EXPECT_EQ(process->wait(), 0);
}

TEST(Process, GivesTheChildExactlyTheEnvironmentAsked) {
    // PWD is added by the shell itself and shows that the child starts in the test's own folder.
    // The value "a=b c" checks that only the first equals sign separates name from value.
    auto process = start_shell("env | sort", {}, {{"PATH", "/usr/bin:/bin"}, {"ONLY_ME", "a=b c"}});
    EXPECT_EQ(read_all(*process), "ONLY_ME=a=b c\nPATH=/usr/bin:/bin\nPWD=" + std::filesystem::current_path().string() +
                                      "\n");
}

TEST(Process, JoinsErrorsIntoTheOutputPipeInOrder) {
    // The order can hold because both streams share one pipe; two pipes would give the reader no
    // order between them.
    auto process = start_shell("echo out; echo err >&2; echo out2");
    EXPECT_EQ(read_all(*process), "out\nerr\nout2\n");
}

TEST(Process, ReportsExitCodesAndSignalsAsNegativeNumbers) {
    // In the last two cases the shell signals itself through $$. Exit codes are never negative, so
    // -15 for SIGTERM cannot be mistaken for one.
    const std::pair<std::string, int> cases[] = {
        {"exit 0", 0}, {"exit 1", 1}, {"exit 2", 2}, {"kill -TERM $$", -15}, {"kill -KILL $$", -9}};
    for (const auto& [script, status] : cases) {
        auto process = start_shell(script);
        read_all(*process);
        EXPECT_EQ(process->wait(), status) << script;
        EXPECT_EQ(process->wait(), status) << "a second wait gives the same status";
    }
}

TEST(Process, FailsToStartAMissingProgramWithItsName) {
    LaunchOptions options;
    options.argv = {"/nonexistent/yt-dlp", "--verbose"};
    try {
        Process::start(options);
        // Reached only when start returns, so a failed launch must be reported by start itself and
        // not later through the exit status.
        FAIL() << "started a missing program";
    } catch (const ProcessError& error) {
        EXPECT_NE(std::string(error.what()).find("/nonexistent/yt-dlp"), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("No such file"), std::string::npos) << error.what();
    }
}

TEST(Process, RunsInAGroupOfItsOwnAndKillTreeReachesGrandchildren) {
    // The shell prints the process id of its background sleep and then stays alive in `wait`, so
    // both processes exist when the group is checked.
    auto process = start_shell("sleep 300 & echo $!; wait");
    char buffer[64];
    std::string line;
    // read_all cannot be used yet: the pipe stays open as long as the sleep runs. The assertion on
    // the count ends the loop if the output stops before a full line.
    while (line.find('\n') == std::string::npos) {
        std::size_t count = process->read_output(buffer, sizeof buffer);
        ASSERT_GT(count, 0u);
        line.append(buffer, count);
    }
    long long grandchild = std::stoll(line);
    // A group id equal to the child's own process id makes the child the leader, which lets one
    // signal to the group reach its descendants.
    EXPECT_EQ(getpgid(static_cast<pid_t>(process->id())), process->id());
    EXPECT_EQ(getpgid(static_cast<pid_t>(grandchild)), process->id());

    process->kill_tree();
    // This returns only after the sleep has died too, since it inherited the writing end of the
    // pipe.
    read_all(*process);
    EXPECT_EQ(process->wait(), -SIGKILL);
    EXPECT_TRUE(tessary::test::process_ends_within(grandchild, 10s)) << "the grandchild outlived the kill";
}

TEST(Process, KeepsTheZombieUntilTheLastHolderLetsGo) {
    auto process = start_shell("exit 0");
    std::shared_ptr<Process> second_holder = process;
    read_all(*process);
    ASSERT_EQ(process->wait(), 0);
    long long pid = process->id();
    // As long as the zombie exists the system cannot give its id to another process, so a late
    // kill cannot hit a stranger.
    EXPECT_EQ(tessary::test::process_state(pid), 'Z') << "waiting released the process id";
    process->kill_tree();  // a late cancel still finds the (dead) group, harmlessly
    process.reset();
    EXPECT_EQ(tessary::test::process_state(pid), 'Z');
    second_holder.reset();
    EXPECT_EQ(tessary::test::process_state(pid), 0) << "the last holder did not reap the child";
}

TEST(Process, LeaksNoDescriptorIntoTheChild) {
    // A descriptor opened without close-on-exec must still not reach the tool.
    int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    // `test` is built into the shell: no pipeline or child adds descriptors.
    auto process = start_shell("for fd in 3 4 5 6 7 8 9 $1; do test -e /proc/$$/fd/$fd && echo $fd; done; echo end",
                               {std::to_string(leaky)});
    EXPECT_EQ(read_all(*process), "end\n");
    ::close(leaky);
}

TEST(Process, RestoresSignalsTheHostIgnores) {
    // An ignored signal stays ignored across exec, so the child would inherit this setting unless
    // the launch resets it. The old handler is put back once the output is read.
    auto previous = ::signal(SIGPIPE, SIG_IGN);
    auto process = start_shell("grep SigIgn /proc/self/status");
    std::string output = read_all(*process);
    ::signal(SIGPIPE, previous);
    // The mask is hexadecimal, with signal n at bit n - 1: SIGPIPE is 13, so bit 12, or 0x1000,
    // must be clear.
    unsigned long long mask = std::stoull(output.substr(output.find(':') + 1), nullptr, 16);
    EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << output;
}

TEST(Process, LeavesNoZombieOrDescriptorAfterManyRuns) {
    // The iterator's own open descriptor is counted in both totals and so cancels out.
    auto count_entries = [](const std::string& folder) {
        return std::distance(std::filesystem::directory_iterator(folder), {});
    };
    const auto descriptors_before = count_entries("/proc/self/fd");
    // `process` is destroyed at the end of each round, and that is what reaps the child and closes
    // its pipe.
    for (int i = 0; i < 200; ++i) {
        auto process = start_shell("echo $$");
        read_all(*process);
        process->wait();
    }
    EXPECT_EQ(count_entries("/proc/self/fd"), descriptors_before);
    // grep -c prints 0 but exits with 1 when nothing matches, hence the `|| true`. The shell asked
    // here is a living child and no zombie.
    auto children = start_shell("ps -o stat= --ppid " + std::to_string(getpid()) + " | grep -c Z || true");
    EXPECT_EQ(read_all(*children), "0\n");
}

TEST(Process, UncapturedOutputEndsAtOnceForTheReader) {
    LaunchOptions options;
    options.argv = {"/bin/true"};
    options.capture_output = false;
    auto process = Process::start(options);
    char buffer[16];
    // With no pipe to read, the first call must report the end instead of blocking or failing.
    EXPECT_EQ(process->read_output(buffer, sizeof buffer), 0u);
    EXPECT_EQ(process->wait(), 0);
}

TEST(Process, GivesTheDevToolsPipeOnDescriptorsThreeAndFourOnly) {
    // The child echoes one command back as its answer and lists its
    // descriptors; a child started meanwhile without the pipe lists its own.
    LaunchOptions options;
    // head takes exactly 5 of the 6 bytes sent and leaves the zero byte unread. Both commands
    // write to descriptor 4, so the answer arrives through the pipe and not through standard
    // output.
    options.argv = {"/bin/sh", "-c", "head -c 5 <&3 >&4; ls /proc/self/fd >&4"};
    options.environment = current_environment();
    options.devtools_pipe = true;
    auto browser = Process::start(options);
    auto pipe = browser->devtools_pipe();
    ASSERT_NE(pipe, nullptr);
    // This child starts while our ends of the pipe are open, which is when they could leak into
    // it.
    auto other = start_shell("ls /proc/self/fd");
    EXPECT_EQ(read_all(*other), "0\n1\n2\n3\n");  // 3: the directory ls reads

    pipe->write(std::string("hello\0", 6));
    std::string answer;
    char buffer[256];
    while (std::size_t count = pipe->read(buffer, sizeof buffer)) answer.append(buffer, count);
    EXPECT_EQ(answer, "hello0\n1\n2\n3\n4\n5\n");  // head's output, then ls (5: its directory)
    EXPECT_EQ(browser->wait(), 0);
    // Our end is read; writing to a child that has gone is an error, not SIGPIPE.
    EXPECT_THROW(pipe->write("more"), ProcessError);
}
