#include "engine/tools/tool_versions.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/environment.hpp"
#include "platform/process.hpp"

namespace tessary::engine {

namespace {

constexpr std::size_t kLongestVersion = 64;

// Kills a process with everything it started once `timeout` has passed,
// unless stopped first. Joined by its destructor.
class KillAfter {
public:
    KillAfter(std::shared_ptr<platform::Process> process, std::chrono::milliseconds timeout)
        : thread_([this, process = std::move(process), timeout] {
              std::unique_lock guard(lock_);
              if (changed_.wait_for(guard, timeout, [this] { return stopped_; })) return;
              fired_ = true;
              try {
                  process->kill_tree();
              } catch (const platform::ProcessError&) {
                  // Nothing more can be done; the reader still waits for the end.
              }
          }) {}

    ~KillAfter() {
        stop();
        thread_.join();
    }
    KillAfter(const KillAfter&) = delete;
    KillAfter& operator=(const KillAfter&) = delete;

    // Stops the clock; true when the time had already run out.
    bool stop() {
        std::lock_guard guard(lock_);
        stopped_ = true;
        changed_.notify_all();
        return fired_;
    }

private:
    std::mutex lock_;  // guards stopped_ and fired_
    std::condition_variable changed_;
    bool stopped_ = false;
    bool fired_ = false;
    std::thread thread_;  // last: starts once the members above exist
};

// The first line of `output`, trimmed, when it is short printable text.
std::optional<std::string> version_line(const std::string& output) {
    std::string line = output.substr(0, output.find_first_of("\r\n"));
    const auto is_space = [](char c) { return c == ' ' || c == '\t'; };
    while (!line.empty() && is_space(line.back())) line.pop_back();
    line.erase(line.begin(), std::find_if_not(line.begin(), line.end(), is_space));
    const bool printable = std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
    if (line.empty() || line.size() > kLongestVersion || !printable) return std::nullopt;
    return line;
}

// Everything the process printed, or nullopt once it passes the limit (the
// process is then killed).
std::optional<std::string> bounded_output(platform::Process& process) {
    std::string output;
    char buffer[1024];
    while (std::size_t count = process.read_output(buffer, sizeof buffer)) {
        output.append(buffer, count);
        if (output.size() > kVersionOutputLimit) {
            process.kill_tree();
            return std::nullopt;
        }
    }
    return output;
}

Json version_or_null(const std::optional<std::string>& version) { return version ? Json(*version) : Json(); }

// The output of a started process, waited for; nullopt when it printed too
// much, ended with a status other than 0 or ran out of time.
std::optional<std::string> output_of(const std::shared_ptr<platform::Process>& process,
                                     std::chrono::milliseconds timeout) {
    KillAfter watchdog(process, timeout);
    std::optional<std::string> output;
    try {
        output = bounded_output(*process);
    } catch (const platform::ProcessError&) {
        process->kill_tree();
    }
    process->close_output();
    if (process->wait() != 0) output.reset();
    if (watchdog.stop()) output.reset();
    return output;
}

}  // namespace

std::optional<std::string> tool_version(const std::string& program, std::chrono::milliseconds timeout) {
    platform::LaunchOptions launch;
    launch.argv = {program, "--version"};
    launch.environment = platform::current_environment();
    launch.hide_console_window = true;
    try {
        const std::optional<std::string> output = output_of(platform::Process::start(launch), timeout);
        return output ? version_line(*output) : std::nullopt;
    } catch (const platform::ProcessError&) {
        return std::nullopt;  // missing, not a program, or could not be killed
    }
}

Json ToolVersions::to_json() const {
    return Json{{"yt-dlp", version_or_null(ytdlp)}, {"gallery-dl", version_or_null(gallerydl)}};
}

ToolVersions tool_versions(const std::string& ytdlp_path, const std::string& gallerydl_path) {
    return {tool_version(ytdlp_path), tool_version(gallerydl_path)};
}

}  // namespace tessary::engine
