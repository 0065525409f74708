// Stands in for yt-dlp and gallery-dl in tests. Installed (as a link) under
// the tool's name in a test's tool folder, it
//  - appends one JSON line to <its folder>/calls.jsonl: its name, arguments,
//    PATH and process id, so a test can see exactly what it was given;
//  - then follows a script: the file named by its last argument (the URL;
//    for an http(s) address, the text after its "?script=") with
//    ".<its name>" appended, or else that file itself. No script: it
//    exits with 0 and prints nothing.
// Script lines:
//   out TEXT       write TEXT to standard output (\n \r \t \\ \xHH escapes)
//   sleep MS       sleep for MS milliseconds
//   wait-for NAME  wait until <its folder>/NAME exists (at most 60 s), so a
//                  test decides when a run ends
//   lines N        write "line <i>\n" N times, as fast as possible
//   progress N     write N lines as fast as possible, every other one a
//                  "[download]" percentage line with speed and ETA
//   grandchild     start a child that sleeps 60 s in the same process group
//                  and append its pid to <its folder>/grandchildren. On
//                  Windows a child starts that grandchild and ends at once,
//                  so the grandchild's parent is gone, as with yt-dlp.exe's
//                  two processes and the ffmpeg they start.
//   signal N       send itself signal N (POSIX only)
//   exit N         exit with status N
//   cat-arg N      write the contents of the file named by argument N
//   empty-cookies  empty the file named after "--cookies", as yt-dlp does
//                  first when it writes its cookie jar back
//   final-path TEXT
//                  append TEXT and a line end to the file named after
//                  "--print-to-file" and its template, as yt-dlp does for
//                  each file it saved ("%%" in the name stands for "%")
//   playlist N [PREFIX]
//                  when given --dump-single-json (a probe), write on one line
//                  yt-dlp's flat description of a playlist of N entries:
//                  entry i titled PREFIX followed by i ("Entry " when no
//                  PREFIX is given), lasting i seconds; a download's run
//                  writes nothing
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

std::filesystem::path own_folder;

// Arguments are UTF-8; a plain std::string would be read in the ANSI code
// page on Windows.
std::filesystem::path utf8_path(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

void append_line(const std::filesystem::path& file, const std::string& line) {
    // One write per record, to a file opened for appending only, so the
    // system puts each record at the end: concurrent tools never overwrite
    // or interleave their lines. (Windows' C runtime emulates append with a
    // seek before each write, which loses one of two records written at
    // once; FILE_APPEND_DATA alone makes the write itself append.) A tool
    // killed in the middle of that write (a cancel) may leave part of its
    // record; the record starts on a line of its own, so the next one never
    // runs into that part.
    const std::string record = "\n" + line + "\n";
#ifdef _WIN32
    HANDLE handle = CreateFileW(file.wstring().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) std::exit(121);
    DWORD written = 0;
    const BOOL ok = WriteFile(handle, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    CloseHandle(handle);
    if (!ok || written != record.size()) std::exit(121);
#else
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) std::exit(121);
    const ssize_t written = ::write(fd, record.data(), record.size());
    ::close(fd);
    if (written != static_cast<ssize_t>(record.size())) std::exit(121);
#endif
}

void write_out(const std::string& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    if (std::fflush(stdout) != 0) std::exit(120);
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

#ifdef _WIN32
std::string utf8(const std::wstring& text) {
    int count = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(count), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), count, nullptr, nullptr);
    return out;
}

// Starts this program again with `argument`; returns its handle.
HANDLE start_self(const std::wstring& argument, DWORD* pid = nullptr) {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command_line = L"\"" + std::wstring(self) + L"\" " + argument;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(self, command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                          &startup, &info))
        std::exit(121);
    ::CloseHandle(info.hThread);
    if (pid) *pid = info.dwProcessId;
    return info.hProcess;
}

void start_grandchild() {
    HANDLE child = start_self(L"--start-grandchild");
    ::WaitForSingleObject(child, 30000);
    ::CloseHandle(child);
}

// The child's part: start the grandchild, write its pid down, and end.
int run_child() {
    DWORD pid = 0;
    ::CloseHandle(start_self(L"--sleep", &pid));
    append_line(own_folder / "grandchildren", std::to_string(pid));
    return 0;
}

std::vector<std::string> arguments(int, char**) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(utf8(wide[i]));
    ::LocalFree(wide);
    return out;
}

std::optional<std::string> path_variable() {
    const wchar_t* path = ::_wgetenv(L"PATH");
    if (!path) return std::nullopt;
    return utf8(path);
}

long long own_pid() { return ::GetCurrentProcessId(); }
void send_signal(int) {}
void binary_output() { ::_setmode(::_fileno(stdout), _O_BINARY); }
#else
void start_grandchild() {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::sleep(60);
        ::_exit(0);
    }
    append_line(own_folder / "grandchildren", std::to_string(pid));
}

int run_child() { return 0; }

std::vector<std::string> arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::optional<std::string> path_variable() {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    return std::string(path);
}

long long own_pid() { return ::getpid(); }
void send_signal(int number) { ::kill(::getpid(), number); }
void binary_output() {}
#endif

std::vector<std::string> all_arguments;

void write_file_of_argument(std::size_t index) {
    std::ifstream in(utf8_path(all_arguments.at(index)), std::ios::binary);
    write_out(std::string(std::istreambuf_iterator<char>(in), {}));
}

void empty_cookie_file() {
    for (std::size_t i = 0; i + 1 < all_arguments.size(); ++i)
        if (all_arguments[i] == "--cookies") std::ofstream(utf8_path(all_arguments[i + 1]), std::ios::binary);
}

void append_final_path(const std::string& path) {
    for (std::size_t i = 0; i + 2 < all_arguments.size(); ++i) {
        if (all_arguments[i] != "--print-to-file") continue;
        std::string name = all_arguments[i + 2];
        for (std::size_t at = name.find("%%"); at != std::string::npos; at = name.find("%%", at + 1)) name.erase(at, 1);
        std::ofstream(utf8_path(name), std::ios::binary | std::ios::app) << path << "\n";
    }
}

bool has_argument(const std::string& wanted) {
    for (std::size_t i = 1; i < all_arguments.size(); ++i)
        if (all_arguments[i] == wanted) return true;
    return false;
}

void write_playlist_description(const std::string& argument) {
    if (!has_argument("--dump-single-json")) return;
    const std::size_t space = argument.find(' ');
    const long count = std::stol(argument.substr(0, space));
    const std::string prefix = space == std::string::npos ? "Entry " : argument.substr(space + 1);
    nlohmann::json entries = nlohmann::json::array();
    for (long i = 1; i <= count; ++i) {
        entries.push_back({{"_type", "url"}, {"ie_key", "Generic"}, {"id", "entry-" + std::to_string(i)},
                           {"url", "http://127.0.0.1:9/entry-" + std::to_string(i)},
                           {"title", prefix + std::to_string(i)}, {"duration", i}});
    }
    const nlohmann::json description = {{"_type", "playlist"}, {"id", "fake-playlist"}, {"title", "Fake playlist"},
                                        {"playlist_count", count}, {"entries", std::move(entries)},
                                        {"extractor", "generic"}};
    write_out(description.dump() + "\n");
}

void wait_for_file(const std::filesystem::path& file) {
    for (int waited = 0; waited < 6000; ++waited) {
        std::error_code error;
        if (std::filesystem::exists(file, error)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void run_command(const std::string& command, const std::string& argument) {
    if (command == "out") write_out(unescape(argument));
    else if (command == "cat-arg") write_file_of_argument(std::stoul(argument));
    else if (command == "empty-cookies") empty_cookie_file();
    else if (command == "final-path") append_final_path(unescape(argument));
    else if (command == "sleep") std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(argument)));
    else if (command == "wait-for") wait_for_file(own_folder / utf8_path(argument));
    else if (command == "lines") write_lines(std::stol(argument));
    else if (command == "progress") write_progress_lines(std::stol(argument));
    else if (command == "grandchild") start_grandchild();
    else if (command == "signal") send_signal(std::stoi(argument));
    else if (command == "exit") std::exit(std::stoi(argument));
    else if (command == "playlist") write_playlist_description(argument);
}

// A web address names its script after "?script=", so that tests that go
// through the program's address check still reach a script.
std::string script_name(const std::string& url) {
    static const std::string marker = "?script=";
    const bool is_web_address = url.starts_with("http://") || url.starts_with("https://");
    const std::size_t at = url.find(marker);
    if (!is_web_address || at == std::string::npos) return url;
    return url.substr(at + marker.size());
}

std::filesystem::path find_script(const std::string& name, const std::string& address) {
    const std::string url = script_name(address);
    for (std::filesystem::path candidate : {utf8_path(url + "." + name), utf8_path(url)}) {
        std::error_code error;
        if (!url.empty() && std::filesystem::is_regular_file(candidate, error)) return candidate;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = arguments(argc, argv);
    all_arguments = args;
    std::filesystem::path self = utf8_path(args.at(0));
    own_folder = self.parent_path();
    if (args.size() == 2 && args[1] == "--start-grandchild") return run_child();
    if (args.size() == 2 && args[1] == "--sleep") {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    binary_output();
    std::string name = self.stem().string();

    nlohmann::json call;
    call["tool"] = name;
    call["args"] = std::vector<std::string>(args.begin() + 1, args.end());
    const std::optional<std::string> path = path_variable();
    call["path"] = path ? nlohmann::json(*path) : nlohmann::json(nullptr);
    call["pid"] = own_pid();
    append_line(own_folder / "calls.jsonl", call.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));

    std::string url = args.size() > 1 ? args.back() : "";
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
