// Figures for the program as a whole and for its bridge: time from start to
// serving, resident memory idle and with 20 running jobs, and the relay of a
// flood of log lines to a WebSocket client, of log lines half of which are
// progress records, of such floods from 1, 10 and 20 jobs at once, the
// start on a history of 500, 5,000 and 50,000 entries and on a queue of
// 100, 1,000 and 10,000 waiting ones, and memory around a page that never
// reads. A plain program: each figure is one measured run of the real
// thing, printed as text. Names on the command line pick figures (start,
// memory, job-memory, bridge, relay, progress, floods, history, queue,
// stuck-page); none runs them all.
//
//   build/bench/bench/bench_shell [FIGURE...]
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

#include "../tests/support/page_client.hpp"
#include "../tests/support/scratch_folder.hpp"
#include "bridge/server.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"

namespace {

namespace fs = std::filesystem;
using tessary::Json;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

using Scratch = tessary::test::ScratchFolder;

// A number from /proc/<pid>/status, such as "VmRSS" (kB) or "Threads".
long status_number(long long pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

long resident_kib(long long pid) { return status_number(pid, "VmRSS"); }

// CPU time the process has used, user and system, from /proc/<pid>/stat.
double cpu_seconds(long long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command's name, which ends at the last ')'.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14 || number == 15) ticks += std::stol(field);
    }
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The program with no browser at all: on Linux it looks for one only on PATH
// (browser_names()), and PATH here is one empty folder, so it prints its
// address at once. Each figure is checked to come from such a start, never
// from one that tried a browser and fell back when it failed.
class Program {
public:
    explicit Program(const fs::path& appdata) {
        tessary::platform::LaunchOptions options;
        options.argv = {TESSARY_PROGRAM};
        options.environment = tessary::platform::current_environment();
        options.environment["APPDATA"] = appdata.string();
        options.environment["PATH"] = (appdata / "no-browser").string();
        started_ = Clock::now();
        process_ = tessary::platform::Process::start(options);
        read_until("Tessary Downloader serving on");
        serving_after_ = seconds_since(started_);
        read_until("The program ends when");
        if (output_.find("No browser found on PATH") == std::string::npos) {
            throw std::runtime_error("the program tried to start a browser: " + output_);
        }
        std::smatch address;
        std::regex pattern("http://127\\.0\\.0\\.1:(\\d+)/index\\.html\\?token=([0-9a-f]{32})");
        if (!std::regex_search(output_, address, pattern)) throw std::runtime_error("no address in: " + output_);
        connection_.port = static_cast<unsigned short>(std::stoi(address[1]));
        connection_.token = address[2];
    }

    ~Program() {
        ::kill(static_cast<pid_t>(process_->id()), SIGTERM);
        process_->wait();
    }

    double serving_after() const { return serving_after_; }
    double seconds_since_start() const { return seconds_since(started_); }
    long long pid() const { return process_->id(); }
    const tessary::test::PageConnection& connection() const { return connection_; }

private:
    void read_until(const std::string& text) {
        char buffer[4096];
        while (output_.find(text) == std::string::npos) {
            std::size_t count = process_->read_output(buffer, sizeof buffer);
            if (count == 0) throw std::runtime_error("the program ended: " + output_);
            output_.append(buffer, count);
        }
    }

    std::shared_ptr<tessary::platform::Process> process_;
    Clock::time_point started_;
    double serving_after_ = 0;
    std::string output_;
    tessary::test::PageConnection connection_;
};

// A tool folder whose yt-dlp is the fake tool, and a script for it.
fs::path prepare_tools(const fs::path& appdata) {
    fs::path bin = appdata / "TessaryDownloader" / "bin";
    fs::create_directories(bin);
    fs::create_symlink(fs::path(TESSARY_TEST_TOOLS_DIR) / "fake_tool", bin / "yt-dlp");
    fs::create_directories(appdata / "no-browser");
    return bin;
}

fs::path write_script(const fs::path& folder, const std::string& name, const std::string& lines) {
    std::ofstream(folder / name) << lines;
    return folder / name;
}

// The program downloads web addresses only; the fake tool finds its script
// after "?script=" in one.
std::string script_address(const fs::path& script) {
    std::string address = "http://127.0.0.1:9/bench?script=";
    address += script.string();
    return address;
}

void measure_start() {
    std::vector<double> times;
    for (int run = 0; run < 10; ++run) {
        Scratch scratch;
        Program program(scratch.path());
        times.push_back(program.serving_after());
    }
    std::sort(times.begin(), times.end());
    std::cout << "start to serving: median " << times[times.size() / 2] * 1000 << " ms, max "
              << times.back() * 1000 << " ms (10 runs)\n";
}

void measure_memory() {
    Scratch scratch;
    prepare_tools(scratch.path());
    fs::path sleeper = write_script(scratch.path(), "sleeper", "sleep 60000\n");
    Program program(scratch.path());
    tessary::test::PageClient page(program.connection(), 60);
    page.call(0, "load_settings", Json::array());
    page.answer(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::cout << "resident memory idle, one page connected: " << resident_kib(program.pid()) / 1024.0 << " MiB\n";
    Json options{{"save_path", scratch.path().string()}};
    for (int job = 1; job <= 20; ++job) {
        page.call(job, "start_single_video_download", {"tab" + std::to_string(job), script_address(sleeper), options});
        page.answer(job);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::cout << "resident memory with 20 running jobs: " << resident_kib(program.pid()) / 1024.0 << " MiB\n";
    for (int job = 1; job <= 20; ++job) page.call(100 + job, "cancel_download", {"tab" + std::to_string(job)});
    page.answer(120);
}

// The same 20 jobs, each printing a progress record 20 times a second for
// 30 s as yt-dlp does, with a page that reads everything: resident memory as
// they run, and once they have ended (their reports sent, their history
// written).
void measure_job_memory() {
    Scratch scratch;
    prepare_tools(scratch.path());
    std::string lines;
    for (int step = 0; step < 600; ++step) {
        lines += "out [download]  ";
        lines += std::to_string(step / 6);
        lines += ".0% of ~57.62MiB at  1.23MiB/s ETA 00:30 (frag ";
        lines += std::to_string(step);
        lines += "/600)\\n\nsleep 50\n";
    }
    fs::path paced = write_script(scratch.path(), "paced", lines);
    Program program(scratch.path());
    tessary::test::PageClient page(program.connection(), 60);
    page.call(0, "load_settings", Json::array());
    page.answer(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::cout << "resident memory idle, one page connected: " << resident_kib(program.pid()) / 1024.0 << " MiB in "
              << status_number(program.pid(), "Threads") << " threads\n";
    Json options{{"save_path", scratch.path().string()}};
    for (int job = 1; job <= 20; ++job) {
        page.call(job, "start_single_video_download", {"tab" + std::to_string(job), script_address(paced), options});
        page.answer(job);
    }
    const auto started = Clock::now();
    int ended = 0;
    auto read_one = [&] {
        Json message = page.next();
        if (message.value("call", "") == "update_progress" && message["args"][1].size() == 1) ++ended;
    };
    for (double mark : {2.0, 10.0, 25.0}) {
        while (seconds_since(started) < mark) read_one();
        std::cout << "resident memory with 20 jobs printing progress, after " << mark
                  << " s: " << resident_kib(program.pid()) / 1024.0 << " MiB in "
                  << status_number(program.pid(), "Threads") << " threads\n";
    }
    while (ended < 20) read_one();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::cout << "resident memory once the 20 jobs have ended: " << resident_kib(program.pid()) / 1024.0 << " MiB in "
              << status_number(program.pid(), "Threads") << " threads\n";
}

void measure_program_relay(long lines) {
    Scratch scratch;
    prepare_tools(scratch.path());
    fs::path flood = write_script(scratch.path(), "flood", "lines " + std::to_string(lines) + "\n");
    Program program(scratch.path());
    tessary::test::PageClient page(program.connection(), 60);
    auto start = Clock::now();
    page.call(1, "start_single_video_download", {"flood", script_address(flood), {{"save_path", scratch.path().string()}}});
    long relayed = 0;
    while (true) {
        Json message = page.next();
        if (message.value("call", "") == "handle_log" && message["args"][0].get<std::string>().rfind("line ", 0) == 0) {
            ++relayed;
        }
        if (message.value("call", "") == "update_progress" && message["args"][1].size() == 1) break;
    }
    double elapsed = seconds_since(start);
    std::cout << "relay through the program (fake tool -> job -> bridge -> WebSocket client): " << relayed
              << " lines in " << elapsed << " s = " << static_cast<long>(relayed / elapsed) << " lines/s in "
              << page.frames() << " frames\n";
}

// Seconds the script's tool takes to write its lines into `wc -l`: the floor
// for moving the same bytes through a pipe.
double raw_pipe_seconds(const fs::path& tool, const fs::path& script) {
    tessary::platform::LaunchOptions launch;
    launch.argv = {"/bin/sh", "-c", "\"$0\" \"$1\" | wc -l >/dev/null", tool.string(), script.string()};
    launch.environment = tessary::platform::current_environment();
    auto start = Clock::now();
    auto process = tessary::platform::Process::start(launch);
    char buffer[256];
    while (process->read_output(buffer, sizeof buffer) > 0) {
    }
    if (process->wait() != 0) throw std::runtime_error("the raw pipe failed");
    return seconds_since(start);
}

// A tool writing lines every other one of which is a progress record, through
// the program to the page, beside the same tool into `wc -l`.
void measure_progress_flood(long lines) {
    Scratch scratch;
    fs::path bin = prepare_tools(scratch.path());
    fs::path flood = write_script(scratch.path(), "flood", "progress " + std::to_string(lines) + "\n");
    double raw = raw_pipe_seconds(bin / "yt-dlp", flood);

    Program program(scratch.path());
    tessary::test::PageClient page(program.connection(), 60);
    auto start = Clock::now();
    page.call(1, "start_single_video_download", {"flood", script_address(flood), {{"save_path", scratch.path().string()}}});
    long logged = 0;
    long records = 0;
    while (true) {
        Json message = page.next();
        std::string call = message.value("call", "");
        if (call == "handle_log" && !message["args"][0].get<std::string>().starts_with("[Engine]")) ++logged;
        if (call != "update_progress") continue;
        if (message["args"][1].value("status", "") != "downloading") break;
        ++records;
    }
    double elapsed = seconds_since(start);
    std::cout << "progress flood through the program (fake tool -> job -> bridge -> WebSocket client): " << logged
              << " lines, " << records << " progress records received (the newest of each frame's) in " << elapsed
              << " s = "
              << static_cast<long>(logged / elapsed) << " lines/s in " << page.frames() << " frames\n"
              << "the same tool into wc -l: " << lines << " lines in " << raw << " s = "
              << static_cast<long>(lines / raw) << " lines/s\n";
}

// `jobs` tools at once, each writing `lines` lines every other one of which
// is a progress record, through the program to one page: the lines it
// receives a second in all, and the program's CPU time a line.
void measure_concurrent_floods(int jobs, long lines) {
    Scratch scratch;
    prepare_tools(scratch.path());
    fs::path flood = write_script(scratch.path(), "flood", "progress " + std::to_string(lines) + "\n");
    Program program(scratch.path());
    tessary::test::PageClient page(program.connection(), 60);
    page.call(0, "load_settings", Json::array());
    page.answer(0);
    const double cpu_before = cpu_seconds(program.pid());
    const auto start = Clock::now();
    Json options{{"save_path", scratch.path().string()}};
    for (int job = 1; job <= jobs; ++job) {
        page.call(job, "start_single_video_download", {"flood" + std::to_string(job), script_address(flood), options});
    }
    long logged = 0;
    int ended = 0;
    while (ended < jobs) {
        Json message = page.next();
        std::string call = message.value("call", "");
        if (call == "handle_log" && message["args"][0].get<std::string>().starts_with("line ")) ++logged;
        if (call == "update_progress" && message["args"][1].value("status", "") != "downloading") ++ended;
    }
    const double elapsed = seconds_since(start);
    const double cpu = cpu_seconds(program.pid()) - cpu_before;
    // The tool's lines that are not progress records are counted; as many
    // progress records came with them.
    const long lines_through = logged * 2;
    std::cout << jobs << " floods at once of " << lines << " lines each (half progress records): " << lines_through
              << " lines in " << elapsed << " s = " << static_cast<long>(lines_through / elapsed)
              << " lines/s in all; host CPU " << cpu << " s = " << cpu / lines_through * 1e6 << " us a line\n";
}

// A journal of `count` entries as the program writes them: for a finished
// download its start record and its end record with the report; for one
// waiting in the queue one record.
void write_journal(const fs::path& appdata, long count, bool waiting) {
    fs::create_directories(appdata / "TessaryDownloader");
    std::ofstream out(appdata / "TessaryDownloader" / "downloads.jsonl", std::ios::binary);
    for (long i = 0; i < count; ++i) {
        const std::string title = "A video of a typical title's length, number " + std::to_string(i);
        Json record = {{"id", "entry" + std::to_string(i)},
                       {"kind", "video"},
                       {"tab", "video"},
                       {"address", "https://www.example.com/watch?v=" + std::to_string(i)},
                       {"options", {{"save_path", "/home/user/Downloads"}, {"resolution", "720"}, {"video_format", "mp4"}}},
                       {"title", title},
                       {"started", 1765800000000 + i},
                       {"status", "running"}};
        if (waiting) {
            record["queued"] = true;
            record["status"] = "queued";
            record["order"] = i;
            record["job"] = "queue-" + std::to_string(i);
            record["started"] = nullptr;
            out << record.dump() << "\n";
            continue;
        }
        out << record.dump() << "\n";
        record["ended"] = 1765800060000 + i;
        record["status"] = "finished";
        record["report"] = {{"title", title},          {"files", {"/home/user/Downloads/" + title + ".mp4"}},
                            {"files_not_listed", 0},  {"already_downloaded", false}, {"items", nullptr},
                            {"error", ""},            {"status", "finished"},     {"cancel_requested", false},
                            {"outcome", "saved"},     {"words", "Saved " + title + ".mp4"}};
        out << record.dump() << "\n";
    }
}

// The program started on a journal of `count` entries: the time to serving
// and to the answer of the page's first call, made as soon as it serves, its
// memory once started and after the page has listed every entry.
void measure_start_on_journal(long count, bool waiting) {
    Scratch scratch;
    fs::create_directories(scratch.path() / "no-browser");
    write_journal(scratch.path(), count, waiting);
    Program program(scratch.path());
    tessary::test::PageClient page(program.connection(), 60);
    page.call(0, "load_settings", Json::array());
    page.answer(0);
    // The page's calls wait until the history is read.
    const double first_answer = program.seconds_since_start();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long started = resident_kib(program.pid());
    page.call(1, "list_downloads", Json::array());
    const std::size_t listed = page.answer(1)["result"].size();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long after_list = resident_kib(program.pid());
    std::cout << "start on " << count << (waiting ? " waiting queue entries" : " finished entries")
              << ": serving after " << program.serving_after() * 1000 << " ms, a call answered after "
              << first_answer * 1000 << " ms; resident memory "
              << started / 1024.0 << " MiB after the start, " << after_list / 1024.0 << " MiB after listing all "
              << listed << "\n";
}

void measure_bridge_relay(long lines) {
    Scratch scratch;
    fs::create_directories(scratch.path() / "web");
    tessary::bridge::Server server(scratch.path() / "web");
    server.start();
    tessary::test::PageConnection connection;
    connection.port = server.port();
    connection.token = server.token();
    tessary::test::PageClient page(connection, 60);
    auto start = Clock::now();
    std::thread caller([&] {
        for (long i = 0; i < lines; ++i) server.call_page("handle_log", {"line " + std::to_string(i) + "\n"});
    });
    for (long i = 0; i < lines; ++i) page.next();
    double elapsed = seconds_since(start);
    caller.join();
    std::cout << "relay through the bridge alone (call_page -> WebSocket client): " << lines << " lines in "
              << elapsed << " s = " << static_cast<long>(lines / elapsed) << " lines/s\n";
}

// A page that sends 240 calls of 900 KB, each answered with its 900 KB id,
// and never reads: the program's resident memory before, at its highest while
// the page floods, and after the program has closed that page; meanwhile a
// second page keeps calling and is answered.
void measure_stuck_page() {
    Scratch scratch;
    fs::create_directories(scratch.path() / "no-browser");
    Program program(scratch.path());
    tessary::test::PageClient reader(program.connection(), 60);
    reader.call(0, "load_settings", Json::array());
    reader.answer(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long before = resident_kib(program.pid());

    std::atomic<int> sent{0};
    std::atomic<bool> closed{false};
    auto flood_started = Clock::now();
    std::thread flood([&] {
        tessary::test::PageClient stuck(program.connection(), 60);
        const std::string id(900 * 1000, 'i');
        try {
            for (; sent < 240; ++sent) stuck.call(id + std::to_string(sent.load()), "no_such_operation", Json::array());
            // Everything sent: hold the connection, unread, until the program
            // drops it.
            pollfd watch{stuck.stream().next_layer().native_handle(), POLLRDHUP, 0};
            while (::poll(&watch, 1, 100) >= 0 && !(watch.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
            }
        } catch (const boost::system::system_error&) {
        }
        closed = true;
    });
    long highest = before;
    int answered = 0;
    double longest_wait = 0;
    while (!closed) {
        auto asked = Clock::now();
        reader.call(answered + 1, "fetch_video_resolutions", {"https://example.invalid/"});
        reader.answer(answered + 1);
        longest_wait = std::max(longest_wait, seconds_since(asked));
        ++answered;
        highest = std::max(highest, resident_kib(program.pid()));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    double closed_after = seconds_since(flood_started);
    flood.join();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long after = resident_kib(program.pid());
    std::cout << "page that never reads (" << sent << " of 240 calls of 900 KB sent, closed after " << closed_after
              << " s): resident memory before " << before / 1024.0 << " MiB, highest " << highest / 1024.0
              << " MiB, after " << after / 1024.0 << " MiB; the other page: " << answered
              << " calls answered meanwhile, the longest in " << longest_wait * 1000 << " ms\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> chosen(argv + 1, argv + argc);
    auto wanted = [&](const std::string& figure) {
        return chosen.empty() || std::find(chosen.begin(), chosen.end(), figure) != chosen.end();
    };
    try {
        if (wanted("start")) measure_start();
        if (wanted("memory")) measure_memory();
        if (wanted("job-memory")) measure_job_memory();
        if (wanted("bridge")) measure_bridge_relay(1'000'000);
        if (wanted("relay")) measure_program_relay(1'000'000);
        if (wanted("progress")) measure_progress_flood(200'000);
        if (wanted("floods")) {
            for (int jobs : {1, 10, 20}) measure_concurrent_floods(jobs, 100'000);
        }
        if (wanted("history")) {
            for (long entries : {500L, 5'000L, 50'000L}) measure_start_on_journal(entries, false);
        }
        if (wanted("queue")) {
            for (long entries : {100L, 1'000L, 10'000L}) measure_start_on_journal(entries, true);
        }
        if (wanted("stuck-page")) measure_stuck_page();
    } catch (const std::exception& e) {
        std::cerr << "benchmark failed: " << e.what() << "\n";
        return 1;
    }
}
