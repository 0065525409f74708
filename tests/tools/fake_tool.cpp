// Stands in for yt-dlp and gallery-dl in tests. Installed (as a link) under
// the tool's name in a test's tool folder, it
//  - appends one JSON line to <its folder>/calls.jsonl: its name, arguments,
//    PATH and process id, so a test can see exactly what it was given;
//  - then follows a script: the file named by its last argument (the URL)
//    with ".<its name>" appended, or else that file itself. No script: it
//    exits with 0 and prints nothing.
// Script lines:
//   out TEXT       write TEXT to standard output (\n \r \t \\ \xHH escapes)
//   sleep MS       sleep for MS milliseconds
//   lines N        write "line <i>\n" N times, as fast as possible
//   progress N     write N lines as fast as possible, every other one a
//                  "[download]" percentage line with speed and ETA
//   grandchild     start a child that sleeps 60 s in the same process group
//                  and append its pid to <its folder>/grandchildren
//   signal N       send itself signal N
//   exit N         exit with status N
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace {

std::filesystem::path own_folder;

void append_line(const std::filesystem::path& file, const std::string& line) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string text = line + "\n";
    // One write per record: concurrent tools never interleave their lines.
    [[maybe_unused]] auto written = ::write(fd, text.data(), text.size());
    ::close(fd);
}

void write_out(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t count = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (count <= 0) std::exit(120);
        done += static_cast<std::size_t>(count);
    }
}

std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out.push_back(text[i]);
            continue;
        }
        char code = text[++i];
        if (code == 'n') out.push_back('\n');
        else if (code == 'r') out.push_back('\r');
        else if (code == 't') out.push_back('\t');
        else if (code == 'x' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else out.push_back(code);
    }
    return out;
}

void write_lines(long count) {
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    for (long i = 0; i < count; ++i) std::printf("line %ld\n", i);
    std::fflush(stdout);
}

void write_progress_lines(long count) {
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    for (long i = 0; i < count; ++i) {
        if (i % 2 == 0) {
            std::printf("line %ld\n", i);
        } else {
            std::printf("[download] %5.1f%% of   57.62MiB at   14.09MiB/s ETA 00:%02ld\n",
                        100.0 * static_cast<double>(i) / static_cast<double>(count), (count - i) * 60 / count);
        }
    }
    std::fflush(stdout);
}

void start_grandchild() {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::sleep(60);
        ::_exit(0);
    }
    append_line(own_folder / "grandchildren", std::to_string(pid));
}

void run_command(const std::string& command, const std::string& argument) {
    if (command == "out") write_out(unescape(argument));
    else if (command == "sleep") std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(argument)));
    else if (command == "lines") write_lines(std::stol(argument));
    else if (command == "progress") write_progress_lines(std::stol(argument));
    else if (command == "grandchild") start_grandchild();
    else if (command == "signal") ::kill(::getpid(), std::stoi(argument));
    else if (command == "exit") std::exit(std::stoi(argument));
}

std::filesystem::path find_script(const std::string& name, const std::string& url) {
    for (std::filesystem::path candidate : {std::filesystem::path(url + "." + name), std::filesystem::path(url)}) {
        std::error_code error;
        if (!url.empty() && std::filesystem::is_regular_file(candidate, error)) return candidate;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path self(argv[0]);
    own_folder = self.parent_path();
    std::string name = self.filename().string();

    nlohmann::json call;
    call["tool"] = name;
    call["args"] = std::vector<std::string>(argv + 1, argv + argc);
    const char* path = std::getenv("PATH");
    call["path"] = path ? nlohmann::json(path) : nlohmann::json(nullptr);
    call["pid"] = ::getpid();
    append_line(own_folder / "calls.jsonl", call.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));

    std::string url = argc > 1 ? argv[argc - 1] : "";
    std::filesystem::path script = find_script(name, url);
    if (script.empty()) return 0;
    std::ifstream in(script);
    std::string line;
    while (std::getline(in, line)) {
        std::size_t space = line.find(' ');
        run_command(line.substr(0, space), space == std::string::npos ? "" : line.substr(space + 1));
    }
    return 0;
}
