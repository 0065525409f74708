#pragma once
// Download jobs: turns the page's requests into yt-dlp and gallery-dl command
// lines, runs each as a background job, relays the tools' output and progress
// to the page, reports one final status per job, and cancels jobs by killing
// their process trees.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/front_end.hpp"
#include "engine/json.hpp"
#include "platform/background_tasks.hpp"
#include "platform/process.hpp"

namespace tessary::engine {

// A tool argument list: each text reaches the tool as exactly one argument.
using Arguments = std::vector<std::string>;

// Points where tests step into a running job. Each is empty by default, and
// an empty hook is skipped.
struct DownloaderHooks {
    // Runs on a profile scrape's thread once it has found its job still
    // registered after the photo phase, just before the video phase starts.
    std::function<void()> between_scrape_phases;
};

class Downloader {
public:
    // `bin_dir` is the tool folder; the tools' presence is not checked here.
    // Job threads use this object and `front_end`: keep both alive while any
    // job runs (the program keeps them for its whole life; tests call
    // wait_for_idle() before letting go).
    Downloader(const std::string& bin_dir, FrontEnd& front_end, DownloaderHooks hooks = {});
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    const std::string YTDLP_PATH;
    const std::string GALLERYDL_PATH;

    // Starts one download as a background job under `tab_id` and returns at
    // once. Throws std::invalid_argument, in the user's words, when the
    // request cannot start: no "save_path", an image format that is not
    // letters and digits, an http(s) address that cannot be read, or an option
    // of the wrong type where it is joined into a template or the format
    // selector.
    void start_download(const std::string& tab_id, const std::string& url, const Json& opts_ui,
                        bool is_audio = false, bool is_playlist = false, bool is_image = false);

    // Starts a two-phase profile scrape (photos with gallery-dl, then videos
    // with yt-dlp) under `tab_id` and returns at once. Throws
    // std::invalid_argument like start_download().
    void start_profile_scrape(const std::string& tab_id, const std::string& url, const Json& opts_ui);

    // Takes the job out of the registry, kills its process tree and reports
    // it cancelled. Does nothing for an id with no registered job.
    void cancel_download(const std::string& tab_id);

    // Blocks until every job thread started so far has ended.
    void wait_for_idle();

private:
    // How a run went, beyond its exit status.
    enum class RunOutcome {
        ran,          // the tool started and was registered; `status` is its exit status
        not_started,  // the tool could not be started and was never registered
        cancelled,    // the job had been cancelled, so the tool was not started
    };
    struct RunResult {
        int status;  // the exit status (-N for signal N), or -1 when the run failed
        RunOutcome outcome;
    };
    // Whether a run registers unconditionally or only while the id is still
    // registered (the second phase of a scrape, which a cancel in the gap
    // between the phases must stop).
    enum class Registration { replace, only_while_registered };

    // The argument lists of the request kinds.
    Arguments _build_ydl_options(const Json& opts_ui) const;
    Arguments _build_audio_ydl_options(const Json& opts_ui) const;
    Arguments& _apply_common_options(Arguments& opts_list, const Json& opts_ui) const;
    Arguments _build_image_options(const Json& opts_ui) const;
    Arguments _build_profile_photo_options(const Json& opts_ui, const std::string& user_name) const;
    Arguments _build_profile_video_options(const Json& opts_ui, const std::string& user_name) const;

    // The runner: runs one tool to its end on the calling thread, relaying its
    // output. Without a prefix the tool is yt-dlp with "--verbose".
    RunResult _run_process_sync(const std::string& url, const Arguments& options_list, const std::string& tab_id,
                                const std::optional<Arguments>& command_prefix, Registration registration);

    // Sends a progress record when `line` is a percentage line.
    void _parse_line_for_progress(const std::string& line, const std::string& tab_id);

    // The bodies of the job threads.
    void _download_worker(const std::string& url, const Arguments& options_list, const std::string& tab_id,
                          const std::optional<Arguments>& command_prefix);
    void _profile_scrape_worker(const std::string& url, const Json& opts_ui, const std::string& tab_id);

    std::shared_ptr<platform::Process> start_registered(const platform::LaunchOptions& launch,
                                                        const std::string& tab_id, Registration registration);
    void relay_output(platform::Process& process, const std::string& tab_id);
    bool take_out(const std::string& tab_id);
    bool is_registered(const std::string& tab_id);
    void send_final_status(const std::string& tab_id, const std::string& status);

    FrontEnd& front_end_;
    const DownloaderHooks hooks_;

    // Guards active_processes: registration of a started tool, the
    // test-and-take-out when a job ends, the look-up-and-take-out of a cancel
    // and the scrape's test between its phases. Never held while a tool is
    // killed or the page is called.
    std::mutex registry_mutex_;
    // Job id -> the tool process last started under it. Entries stay after
    // the process ends until a job thread or a cancel takes them out.
    std::map<std::string, std::shared_ptr<platform::Process>> active_processes;

    // The job threads. Their count is shared with the threads themselves, so
    // a thread's last touch never reaches into a Downloader that
    // wait_for_idle() has already released.
    platform::BackgroundTasks jobs_;
};

// The user name of a profile address: the text after the first ".com/" that
// follows a letter, digit or hyphen and is followed by something other than
// "/", "?" or "#", up to the next "/", "?", "#" or the end. "Profile" when
// there is none, or when the name is "." or "..", or holds "\" or ":".
std::string profile_user_name(const std::string& url);

}  // namespace tessary::engine
