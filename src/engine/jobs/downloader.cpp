#include "engine/jobs/downloader.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "engine/jobs/arguments.hpp"
#include "base/ascii.hpp"
#include "engine/jobs/line_splitter.hpp"
#include "engine/jobs/options.hpp"
#include "engine/jobs/progress_parser.hpp"
#include "engine/tools/tool_launch.hpp"
#include "engine/jobs/youtube_url.hpp"
#include "platform/environment.hpp"
#include "platform/utf8_path.hpp"

namespace tessary::engine {
namespace {

std::string status_for_exit(int exit_status) {
    if (exit_status == 0) return "finished";
    // 1 is also what yt-dlp reports when it is interrupted.
    if (exit_status == -15 || exit_status == 1) return "cancelled";
    return "error";
}

std::string status_for_scrape(int photo_status, int video_status) {
    if (video_status == 0 || photo_status == 0) return "finished";
    auto was_stopped = [](int status) { return status == -15 || status == 1; };
    if (was_stopped(photo_status) || was_stopped(video_status)) return "cancelled";
    return "error";
}

// The kind of a download from the flags of the page's operations.
DownloadKind download_kind(bool is_audio, bool is_playlist, bool is_image) {
    if (is_image) return DownloadKind::image;
    if (is_playlist) return is_audio ? DownloadKind::audio_playlist : DownloadKind::video_playlist;
    return is_audio ? DownloadKind::audio : DownloadKind::video;
}

// The total size of those files that are there now.
std::uintmax_t size_of_files(const std::vector<std::string>& files) {
    std::uintmax_t total = 0;
    for (const std::string& file : files) {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(platform::path_from_utf8(file), error);
        if (!error) total += size;
    }
    return total;
}

bool is_name_character(char c) {
    return ascii::is_letter_or_digit(c) || c == '-';
}

bool ends_user_name(char c) { return c == '/' || c == '?' || c == '#'; }

}  // namespace

std::string profile_user_name(const std::string& url) {
    static const std::string marker = ".com/";
    for (std::size_t at = url.find(marker); at != std::string::npos; at = url.find(marker, at + 1)) {
        std::size_t name_start = at + marker.size();
        bool fits = at > 0 && is_name_character(url[at - 1]) && name_start < url.size() &&
                    !ends_user_name(url[name_start]);
        if (!fits) continue;
        std::size_t name_end = url.find_first_of("/?#", name_start);
        std::string name = url.substr(name_start, name_end == std::string::npos ? std::string::npos : name_end - name_start);
        // The name becomes a folder: nothing that climbs out of the save
        // folder or names a drive.
        bool unsafe = name == "." || name == ".." || name.find_first_of("\\:") != std::string::npos;
        return unsafe ? "Profile" : name;
    }
    return "Profile";
}

Downloader::Downloader(const std::string& bin_dir, FrontEnd& front_end, DownloaderHooks hooks, History* history)
    : YTDLP_PATH(tool_path(bin_dir, "yt-dlp")),
      GALLERYDL_PATH(tool_path(bin_dir, "gallery-dl")),
      front_end_(front_end),
      hooks_(std::move(hooks)),
      history_(history) {}

// ---- Requests -------------------------------------------------------------

void Downloader::start_download(const std::string& tab_id, const std::string& url, const Json& opts_ui,
                                bool is_audio, bool is_playlist, bool is_image) {
    start_download(tab_id, read_request(download_kind(is_audio, is_playlist, is_image), url, opts_ui));
}

void Downloader::start_download(const std::string& tab_id, const DownloadRequest& download) {
    const std::string& url = download.address;
    check_not_an_option(url);
    const bool is_image = download.kind == DownloadKind::image;
    const std::string job_url = is_playlist(download.kind) || is_image ? url : utils::clean_youtube_url(url);
    std::optional<Arguments> command_prefix;
    if (is_image) command_prefix = Arguments{GALLERYDL_PATH};
    JobRequest request{tab_id, kind_name(download.kind), url, download.options, {}};
    request.reading.save_folder = download.save_path.value_or("");
    if (is_image) request.reading.image_format = download.image_format;
    Arguments list;
    try {
        list = download_arguments(download);
    } catch (const options::NotText& e) {
        // A value the tool would take as it is, but which is no text: the job
        // fails the way a tool that cannot be started does.
        std::string message = e.what();
        jobs_.start([this, request, message] { _failed_request_worker(request, message); });
        return;
    }
    start_job(tab_id, [this, request, job_url, list, command_prefix](const std::shared_ptr<JobState>& state) {
        _download_worker(request, state, job_url, list, command_prefix);
    });
}

// ---- Profile scrape ---------------------------------------------------------

void Downloader::start_profile_scrape(const std::string& tab_id, const std::string& url, const Json& opts_ui) {
    start_profile_scrape(tab_id, read_request(DownloadKind::profile, url, opts_ui));
}

void Downloader::start_profile_scrape(const std::string& tab_id, const DownloadRequest& download) {
    check_not_an_option(download.address);
    const std::string job_url = utils::clean_youtube_url(download.address);
    const std::string save_path = scrape_save_path(download);
    JobRequest request{tab_id, kind_name(DownloadKind::profile), download.address, download.options,
                       {save_path == "." ? "./" : save_path, ""}};
    start_job(tab_id, [this, request, download, job_url](const std::shared_ptr<JobState>& state) {
        _profile_scrape_worker(request, state, download, job_url);
    });
}

void Downloader::_profile_scrape_worker(const JobRequest& request, const std::shared_ptr<JobState>& state,
                                        const DownloadRequest& download, const std::string& url) {
    const std::string& tab_id = request.tab_id;
    JobRun job = begin_job(request, state);
    job_log(job, "[Engine] Starting full profile scrape for " + tab_id + "...\n");
    std::string user_name = profile_user_name(url);
    Arguments photo_options;
    Arguments video_options;
    try {
        photo_options = profile_photo_arguments(download, user_name);
        video_options = profile_video_arguments(download, user_name);
    } catch (const options::NotText& e) {
        job_log(job, "[ERROR] " + std::string(e.what()) + "\n");
        if (!take_out(job)) return end_taken_out_job(job, "error");
        send_final_status(tab_id, "error");
        end_job(job, "error");
        return;
    }

    job_log(job, "\n[Engine] Phase 1 - Scraping photos...\n");
    RunResult photos =
        _run_process_sync(url, photo_options, job, Arguments{GALLERYDL_PATH}, Registration::unless_cancelled);
    if (photos.outcome == RunOutcome::cancelled) return end_taken_out_job(job, "cancelled");
    if (photos.outcome == RunOutcome::not_started) {
        if (!take_out(job)) return end_taken_out_job(job, "error");
        send_final_status(tab_id, "error");
        end_job(job, "error");
        return;
    }
    // Still registered unless a cancel took the entry out during phase 1.
    if (!is_registered(tab_id)) return end_taken_out_job(job, "cancelled");

    job_log(job, "\n[Engine] Phase 2 - Scraping videos...\n");
    if (hooks_.between_scrape_phases) hooks_.between_scrape_phases();
    // A cancel since the test above has taken phase 1's entry out; phase 2
    // then does not start.
    RunResult videos = _run_process_sync(url, video_options, job, std::nullopt, Registration::only_while_registered);
    if (videos.outcome == RunOutcome::cancelled) return end_taken_out_job(job, "cancelled");
    const std::string status = status_for_scrape(photos.status, videos.status);
    if (!take_out(job)) return end_taken_out_job(job, status);
    send_final_status(tab_id, status);
    end_job(job, status);
}

// ---- Jobs ---------------------------------------------------------------------

void Downloader::_download_worker(const JobRequest& request, const std::shared_ptr<JobState>& state,
                                  const std::string& url, const Arguments& options_list,
                                  const std::optional<Arguments>& command_prefix) {
    const std::string& tab_id = request.tab_id;
    JobRun job = begin_job(request, state);
    job_log(job, "[Engine] Starting download for " + tab_id + "...\n");
    RunResult result = _run_process_sync(url, options_list, job, command_prefix, Registration::unless_cancelled);
    if (result.outcome == RunOutcome::cancelled) return end_taken_out_job(job, "cancelled");
    const std::string status = result.outcome == RunOutcome::not_started ? "error" : status_for_exit(result.status);
    if (!take_out(job)) return end_taken_out_job(job, status);
    send_final_status(tab_id, status);
    end_job(job, status);
}

void Downloader::_failed_request_worker(const JobRequest& request, const std::string& message) {
    JobRun job = begin_job(request);
    job_log(job, "[Engine] Starting download for " + request.tab_id + "...\n");
    job_log(job, "[ERROR] " + message + "\n");
    send_final_status(request.tab_id, "error");
    end_job(job, "error");
}

Downloader::RunResult Downloader::_run_process_sync(const std::string& url, const Arguments& options_list,
                                                    JobRun& job, const std::optional<Arguments>& command_prefix,
                                                    Registration registration) {
    platform::LaunchOptions launch;
    launch.argv = command_prefix.value_or(Arguments{YTDLP_PATH, "--verbose"});
    launch.argv.insert(launch.argv.end(), options_list.begin(), options_list.end());
    launch.argv.push_back(url);
    launch.environment = tool_environment(launch.argv.front());
    launch.hide_console_window = true;

    bool started = false;
    try {
        std::shared_ptr<platform::Process> process = start_registered(launch, job, registration);
        if (!process) return {-1, RunOutcome::cancelled};
        started = true;
        record_start(job);
        relay_output(*process, job);
        process->close_output();
        return {process->wait(), RunOutcome::ran};
    } catch (const std::exception& e) {
        job_log(job, "[ERROR] " + std::string(e.what()) + "\n");
        return {-1, started ? RunOutcome::ran : RunOutcome::not_started};
    }
}

std::shared_ptr<platform::Process> Downloader::start_registered(const platform::LaunchOptions& launch, JobRun& job,
                                                                Registration registration) {
    // Starting under the lock makes "cancelled or stopped?" and the start one
    // step: a cancel or the stop either comes before it (and the tool never
    // starts) or finds the new process in the job's state and kills it.
    std::lock_guard lock(registry_mutex_);
    JobState& state = *job.state;
    if (state.cancel_requested || state.stopped_for_exit || stopping_for_exit_) return nullptr;
    if (registration == Registration::only_while_registered && !registered_jobs_.contains(job.tab_id)) return nullptr;
    state.process = platform::Process::start(launch);
    return state.process;
}

void Downloader::relay_output(platform::Process& process, JobRun& job) {
    LineSplitter splitter([this, &job](const std::string& line) { job_log(job, line); });
    char buffer[64 * 1024];
    while (std::size_t count = process.read_output(buffer, sizeof buffer)) splitter.feed({buffer, count});
    splitter.finish();
}

void Downloader::start_job(const std::string& tab_id, std::function<void(const std::shared_ptr<JobState>&)> body) {
    auto state = std::make_shared<JobState>();
    {
        // Registered before the thread starts, so a cancel that follows the
        // start call always finds the job, whether its tool runs yet or not.
        std::lock_guard lock(registry_mutex_);
        state->stopped_for_exit = stopping_for_exit_;
        if (!stopping_for_exit_) registered_jobs_[tab_id] = state;
        live_jobs_.insert(state);
    }
    try {
        jobs_.start([state, body = std::move(body)] { body(state); });
    } catch (...) {
        std::lock_guard lock(registry_mutex_);
        auto entry = registered_jobs_.find(tab_id);
        if (entry != registered_jobs_.end() && entry->second == state) registered_jobs_.erase(entry);
        live_jobs_.erase(state);
        throw;
    }
}

void Downloader::cancel_download(const std::string& tab_id) {
    std::shared_ptr<JobState> job;
    std::shared_ptr<platform::Process> process;
    {
        std::lock_guard lock(registry_mutex_);
        auto entry = registered_jobs_.find(tab_id);
        if (entry == registered_jobs_.end()) return;
        job = std::move(entry->second);
        registered_jobs_.erase(entry);
        job->cancel_requested = true;
        process = job->process;  // none while its tool has not started; it then never starts
    }
    // The job's thread waits for the cancel's status and banner before it
    // sends its report, so they are marked sent even when sending fails.
    struct MarkReported {
        Downloader& downloader;
        JobState& job;
        ~MarkReported() { downloader.mark_cancel_reported(job); }
    } mark{*this, *job};
    // We hold the process until the kill is done, so its id stays ours.
    try {
        if (process) process->kill_tree();
    } catch (const platform::ProcessError& e) {
        front_end_.handle_log("[ERROR] Failed to kill process: " + std::string(e.what()) + "\n", tab_id);
    }
    send_final_status(tab_id, "cancelled");
    front_end_.handle_log("--- Download forcefully cancelled for " + tab_id + " ---\n", tab_id);
}

void Downloader::mark_cancel_reported(JobState& job) {
    {
        std::lock_guard lock(registry_mutex_);
        job.cancel_reported = true;
    }
    cancel_reported_.notify_all();
}

bool Downloader::stop_all_for_exit(std::chrono::milliseconds limit) {
    std::vector<std::shared_ptr<platform::Process>> processes;
    {
        std::lock_guard lock(registry_mutex_);
        stopping_for_exit_ = true;
        registered_jobs_.clear();
        for (const std::shared_ptr<JobState>& job : live_jobs_) {
            job->stopped_for_exit = true;
            if (job->process) processes.push_back(job->process);
        }
    }
    for (const std::shared_ptr<platform::Process>& process : processes) {
        try {
            process->kill_tree();
        } catch (const platform::ProcessError&) {
            // Nothing is left to tell: the window has closed.
        }
    }
    return jobs_.wait_until_idle(limit);
}

bool Downloader::take_out(JobRun& job) {
    std::lock_guard lock(registry_mutex_);
    if (job.state->cancel_requested || job.state->stopped_for_exit) return false;
    return registered_jobs_.erase(job.tab_id) > 0;
}

bool Downloader::is_registered(const std::string& tab_id) {
    std::lock_guard lock(registry_mutex_);
    return registered_jobs_.contains(tab_id);
}

void Downloader::send_final_status(const std::string& tab_id, const std::string& status) {
    Json record = Json::object();
    record["status"] = status;
    front_end_.update_progress(tab_id, record);
}

void Downloader::wait_for_idle() { jobs_.wait_until_idle(); }

// ---- A job's life -------------------------------------------------------------

Downloader::JobRun Downloader::begin_job(const JobRequest& request, std::shared_ptr<JobState> state) {
    if (!state) state = std::make_shared<JobState>();
    JobRun job{request.tab_id, std::move(state), JobReportReader(request.reading), std::nullopt, std::nullopt};
    if (!history_) return job;
    job.start_record = {{"kind", request.kind},        {"tab", request.tab_id},   {"address", request.address},
                        {"options", request.options},  {"title", ""},             {"started", History::now_ms()},
                        {"ended", nullptr},            {"status", "running"},     {"report", nullptr}};
    return job;
}

// Records the job's entry once its tool has started (or at its end, when no
// tool started): every record waits its turn to be flushed to disk, and with
// many jobs at once that wait would otherwise hold up the tools' starts.
void Downloader::record_start(JobRun& job) {
    if (!job.start_record) return;
    const Json fields = std::move(*job.start_record);
    job.start_record.reset();
    try {
        job.entry = history_->add(fields);
    } catch (const std::exception& e) {
        // Not through job_log: the job's report reads its error from the
        // tool's lines, and this one is not the tool's.
        front_end_.handle_log("[Engine] The download history could not record this download: " +
                                  std::string(e.what()) + "\n",
                              job.tab_id);
    }
}

// Every text of a job goes to its report's reader and the log; a percentage
// line, or a line that moves the job on (a playlist item, a scrape's phase),
// gives the page a progress record too.
void Downloader::job_log(JobRun& job, const std::string& text) {
    const JobStep before = job.reader.step();
    job.reader.read_text(text);
    front_end_.handle_log(text, job.tab_id);
    std::optional<DownloadProgress> progress = read_progress_line(text);
    if (progress || job.reader.step() != before)
        front_end_.update_progress(job.tab_id, progress_record(std::move(progress), job.reader.position()));
}

void Downloader::end_taken_out_job(JobRun& job, const std::string& own_status) {
    bool cancelled;
    bool stopped;
    {
        std::unique_lock lock(registry_mutex_);
        cancelled = job.state->cancel_requested;
        stopped = job.state->stopped_for_exit;
        if (cancelled) cancel_reported_.wait(lock, [&] { return job.state->cancel_reported; });
    }
    if (cancelled) return end_job(job, "cancelled");
    // The page has gone with the window: the end is only recorded.
    if (stopped) return end_job(job, own_status == "finished" ? own_status : "stopped", false);
    // A later job under the same id replaced this one's entry; that job
    // reports for the id, so this one is only recorded.
    end_job(job, own_status, false);
}

namespace {

// A download that found everything already there takes the place of the
// earlier entry of the same download. Returns the id of the entry removed,
// or null.
Json replace_earlier_same_download(History& history, const std::string& entry, FrontEnd& front_end,
                                   const std::string& tab_id) {
    try {
        if (std::optional<std::string> removed = history.remove_earlier_same_download(entry)) return *removed;
    } catch (const std::exception& e) {
        front_end.handle_log("[Engine] The download history could not drop the earlier entry of this download: " +
                                 std::string(e.what()) + "\n",
                             tab_id);
    }
    return nullptr;
}

}  // namespace

void Downloader::end_job(JobRun& job, const std::string& final_status, bool send_report) {
    bool cancel_requested;
    {
        std::lock_guard lock(registry_mutex_);
        cancel_requested = job.state->cancel_requested;
        live_jobs_.erase(job.state);
    }
    record_start(job);
    const JobReport report = job.reader.finish(final_status, cancel_requested);
    Json json = report.to_json();
    if (final_status == "stopped") {
        json["outcome"] = "stopped";
        json["words"] = "Stopped when the window closed";
    }
    json["bytes"] = size_of_files(report.files);
    Json replaced_entry;
    if (job.entry) {
        record_in_history(job, {{"title", report.title}, {"ended", History::now_ms()}, {"status", final_status},
                                {"report", json}});
        if (report.outcome == "already_downloaded")
            replaced_entry = replace_earlier_same_download(*history_, *job.entry, front_end_, job.tab_id);
    }
    json["entry"] = job.entry ? Json(*job.entry) : Json();
    json["replaced_entry"] = replaced_entry;
    if (send_report) front_end_.job_report(job.tab_id, json);
}

void Downloader::record_in_history(JobRun& job, const Json& fields) {
    try {
        history_->update(*job.entry, fields);
    } catch (const std::exception& e) {
        front_end_.handle_log("[Engine] The download history could not record the end of this download: " +
                                  std::string(e.what()) + "\n",
                              job.tab_id);
    }
}

void mark_interrupted_downloads(History& history) {
    for (const Json& entry : history.entries()) {
        if (entry.value("status", Json()) != "running") continue;
        try {
            history.update(entry.at("id").get<std::string>(), {{"status", "interrupted"}});
        } catch (const std::exception&) {
            // Kept in memory all the same; the journal says "running" until
            // the next start tries again.
        }
    }
}

}  // namespace tessary::engine
