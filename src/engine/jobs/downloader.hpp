#pragma once
// Download jobs: runs each request's yt-dlp or gallery-dl command line (see
// arguments.hpp) as a background job, relays the tools' output and progress
// to the page, reports one final status and then one report per job, keeps a
// record of each job in the download history, and cancels jobs by killing
// their process trees.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cookies/cookie_copy.hpp"
#include "engine/jobs/arguments.hpp"
#include "engine/jobs/download_request.hpp"
#include "engine/jobs/front_end.hpp"
#include "engine/jobs/program_arguments.hpp"
#include "engine/jobs/tool_options.hpp"
#include "engine/store/program_settings.hpp"
#include "engine/store/history.hpp"
#include "engine/jobs/job_report.hpp"
#include "base/json.hpp"
#include "platform/background_tasks.hpp"
#include "platform/run_tool.hpp"

namespace tessary::engine {

// Points where tests step into a running job. Each is empty by default, and
// an empty hook is skipped.
// How a job ended, as told to the job-end listener.
struct JobEnd {
    std::string job_id;
    std::optional<std::string> entry;  // its history entry, when recorded
    JobStatus status;                  // the final status it reported (or recorded, at the program's end)
    bool cancel_requested = false;     // a cancel (not the program's end) ended it
};

// A start for a download queue entry refused because a job runs under its
// id already (a tab's own image or profile download): the entry waits for
// that job's end. The text is for the log, not the user.
class JobIdTaken : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct DownloaderHooks {
    // Runs on a profile scrape's thread once it has found its job still
    // registered after the photo phase, just before the video phase starts.
    std::function<void()> between_scrape_phases;
};

class Downloader {
public:
    // `bin_dir` is the tool folder; the tools' presence is not checked here.
    // Job threads use this object, `front_end` and `history`: keep them alive
    // while any job runs (the program keeps them for its whole life; tests
    // call wait_for_idle() before letting go). Without a history no job is
    // recorded and every report's "entry" is null. `cookies` says where each
    // run's private copy of its cookie file goes and where the signed-in
    // profile's file is.
    Downloader(const std::string& bin_dir, FrontEnd& front_end, DownloaderHooks hooks = {},
               History* history = nullptr, CookiePlaces cookies = {});
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    const std::string YTDLP_PATH;
    const std::string GALLERYDL_PATH;
    const std::string FFPROBE_PATH;

    const CookiePlaces& cookie_places() const { return cookie_places_; }

    // The program-wide settings every start from now on uses (a tab's, the
    // queue's, a scrape's); a job that runs keeps those it started with.
    void set_program_settings(const ProgramSettings& settings);
    ProgramSettings program_settings();

    // Empties the archives of what was saved (program_arguments.hpp) of
    // `kind`, or of every kind for "all", so that "Skip what was downloaded
    // before" skips nothing until the next downloads. Throws
    // std::invalid_argument in words for another kind, std::runtime_error
    // naming the file that could not be removed.
    void forget_downloaded(const std::string& kind);

    // The folder of the archives: the program's data folder.
    const std::filesystem::path& archive_folder() const { return archive_folder_; }

    // Starts one download as a background job under `tab_id` and returns at
    // once. Throws std::invalid_argument, in the user's words, when the
    // request cannot start: no save folder, an address that would be read as
    // an option, or an http(s) address that cannot be read. An option the
    // tool takes as text that is no text starts a job that fails.
    //
    // With `entry`, the job is recorded on that existing history entry (a
    // queue's): its record is updated ("started", "status", then the end)
    // rather than a new entry added.
    //
    // One job id, one owner: a start without `entry` (a tab's) under an id
    // whose registered job runs a queue entry throws std::invalid_argument
    // in the user's words (see tab_start_refusal()), and a start with
    // `entry` under an id that any job holds throws JobIdTaken. Otherwise a
    // start replaces the registration of an earlier job under the id.
    void start_download(const std::string& tab_id, const DownloadRequest& request,
                        const std::optional<std::string>& entry = std::nullopt);
    // The same from the page's options record (read_request() first, which
    // may refuse it too).
    void start_download(const std::string& tab_id, const std::string& url, const Json& opts_ui,
                        DownloadKind kind = DownloadKind::video);

    // Starts a two-phase profile scrape (photos with gallery-dl, then videos
    // with yt-dlp) under `tab_id` and returns at once. Throws
    // std::invalid_argument and JobIdTaken like start_download().
    void start_profile_scrape(const std::string& tab_id, const DownloadRequest& request,
                              const std::optional<std::string>& entry = std::nullopt);
    void start_profile_scrape(const std::string& tab_id, const std::string& url, const Json& opts_ui);

    // Takes the job out of the registry, kills its process tree and reports
    // it cancelled (the job's thread then sends its report). A job is
    // registered from the moment its start_* call returns: one whose tool has
    // not started yet is reported cancelled all the same, and its tool never
    // starts. Does nothing for an id with no registered job.
    void cancel_download(const std::string& tab_id);

    // For the program's end, once the window has closed: kills every job's
    // process tree (jobs a later start under the same id replaced included),
    // keeps any tool from starting from now on, and waits up to `limit` for
    // the job threads, which record their jobs in the history as "stopped"
    // ("Stopped when the window closed"; a tool that had already finished
    // keeps "finished"; an entry of the download queue is recorded "paused",
    // to carry on at the user's word). Nothing is sent to the page, which has gone, and the
    // tools' partial files stay where they are. Returns false when job
    // threads still run after `limit`.
    bool stop_all_for_exit(std::chrono::milliseconds limit);

    // Blocks until every job thread started so far has ended.
    void wait_for_idle();

    // At start, in the copy of the program that keeps the history: removes
    // the lists of saved files that runs cut short by a crash left behind.
    void remove_leftover_final_paths() const;

    // Whether a cancel of `job_id` would reach a job now: one was started
    // under it and has not ended or been cancelled.
    bool is_registered(const std::string& job_id);

    // Why a tab's start under `job_id` would be refused now, in the user's
    // words: the job registered under it runs a download queue entry.
    // Nothing when it would not.
    std::optional<std::string> tab_start_refusal(const std::string& job_id);

    // Called on the job's thread once per job, after its report (or, at the
    // program's end, after its record), with no lock of this object held.
    // One listener; an empty one removes it. It must not throw.
    using JobEndListener = std::function<void(const JobEnd&)>;
    void set_job_end_listener(JobEndListener listener);

private:
    // What a job is, as the history records it and its report reader needs.
    struct JobRequest {
        std::string tab_id;
        std::string kind;     // video, audio, video_playlist, audio_playlist, image, profile
        std::string address;  // as the page sent it
        Json options;         // as the page sent them
        JobReportReader::Job reading;
        // The cookie file the tool's lists name; the tool gets a private copy.
        std::optional<std::string> cookie_file;
        // The existing history entry the job is recorded on, if any.
        std::optional<std::string> entry;
        // The request cuts a part out (a time range): its saved files are
        // checked for a stream (saved_cut_problem() in extra_choices.hpp).
        bool cuts_a_part = false;
        // Choices left out, for the report (extra_notes() in extra_choices.hpp).
        std::vector<std::string> notes;
        // What it asks of the source's formats, for its report.
        FormatChoice format;
        // The proxy its tools go through: its "user:password@" never
        // reaches the log or the report.
        std::string proxy;
        // Its tools skip what their archives say was saved before.
        bool skip_downloaded = false;
    };
    // What a job shares with a cancel of it and with the stop at exit. Every
    // member but `run` and the log's gate is guarded by registry_mutex_.
    struct JobState {
        platform::RunCancel run;  // ends its tool, or keeps it from starting (has its own lock)
        // Held while a text of the job goes to the page; closed by a cancel
        // as it sends its banner, so that nothing of the job follows it.
        std::mutex log_mutex;
        bool log_closed = false;  // guarded by log_mutex
        bool cancel_requested = false;
        bool cancel_reported = false;   // the cancel's final status is out
        bool stopped_for_exit = false;  // the window closed: its tool was killed or never starts
        bool of_queue = false;          // it runs a download queue entry: no tab's start replaces it
    };
    // A running job as its thread sees it.
    struct JobRun {
        std::string tab_id;
        std::shared_ptr<JobState> state;
        JobReportReader reader;
        std::optional<std::string> entry;  // its history entry, when recorded
        std::optional<Json> start_record;  // its history entry's fields, until they are recorded
        bool cuts_a_part = false;          // as its JobRequest says
        std::vector<std::string> notes;    // as its JobRequest says
        std::string proxy;                 // as JobRequest::proxy
        bool skip_downloaded = false;      // as JobRequest::skip_downloaded
        // Options the installed tool did not know and were left out: notes
        // for the report.
        std::vector<Advice> left_out;
    };

    // How a run went, beyond its exit status.
    enum class RunOutcome {
        ran,          // the tool started; `status` is its exit status
        not_started,  // the tool could not be started
        cancelled,    // the job had been cancelled or stopped, so the tool was not started
    };
    struct ToolRun {
        int status;  // the exit status (-N for signal N), or -1 when the run failed
        RunOutcome outcome;
    };
    // Whether a run starts whenever its job was neither cancelled nor
    // stopped, or only while its id is still registered as well (the second
    // phase of a scrape, which a cancel in the gap between the phases must
    // stop).
    enum class Registration { unless_cancelled, only_while_registered };

    // The runner: runs one tool to its end on the calling thread, relaying its
    // output. Without a prefix the tool is yt-dlp with "--verbose".
    ToolRun _run_process_sync(const std::string& url, const Arguments& options_list, JobRun& job,
                                const std::optional<Arguments>& command_prefix, Registration registration);
    // Takes out of `paths` (and off the disk) each file a cut left without
    // a stream, each with an error line in the job's log.
    void _remove_empty_cuts(JobRun& job, std::vector<std::string>& paths);

    // Registers a new job under `tab_id` (replacing the entry of any earlier
    // job under it, unless _check_id_free_locked() refuses) and runs `body`
    // with its state on a job thread.
    void _start_job(const std::string& tab_id, bool of_queue,
                    std::function<void(const std::shared_ptr<JobState>&)> body);
    // Throws when a start under `tab_id` may not take the id over: see
    // start_download(). Called with registry_mutex_ held.
    void _check_id_free_locked(const std::string& tab_id, bool of_queue);

    // The bodies of the job threads.
    void _download_worker(const JobRequest& request, const std::shared_ptr<JobState>& state, const std::string& url,
                          const Arguments& options_list, const std::optional<Arguments>& command_prefix);
    void _profile_scrape_worker(const JobRequest& request, const std::shared_ptr<JobState>& state,
                                const DownloadRequest& download, const std::string& url,
                                const ProgramSettings& settings);
    // `list` without the options the installed tool lacks; the job's report
    // will say what was left out.
    Arguments _known_arguments(JobRun& job, const Arguments& list, DownloadTool tool);
    // The number that gives a single download's file a name of its own when
    // its run found every file already there but saved from another address
    // (or from none the history knows): the first " (N)" name that is free,
    // or that this address saved. Nothing when the files are this source's.
    std::optional<int> _number_for_another_source(const JobRequest& request, const JobRun& job) const;
    // A private copy of the job's cookie file (none without one), put in its
    // place in the lists; it lives as long as the returned object. Throws
    // CookieCopyError.
    std::unique_ptr<CookieCopy> _private_cookies(const JobRequest& request, std::vector<Arguments*> lists) const;
    // The job that could not start because an option is no text.
    void _failed_request_worker(const JobRequest& request, const std::string& message);

    // Whether the job's tool may start now: it was neither cancelled nor
    // stopped (and is still registered, when the run asks for that).
    bool _may_start(const JobRun& job, Registration registration);
    // At a job's end: takes its id's entry out, unless a cancel or the stop
    // at exit has taken the job out already (false then, as when the entry
    // is gone).
    bool _take_out(JobRun& job);
    bool _is_registered(const std::string& tab_id);
    void _send_final_status(const std::string& tab_id, JobStatus status);

    // A job's life: its history record, its log lines (fed to its report
    // reader as well) and its end, which sends its report after the final
    // status. A job that _start_job() did not register gets a state of its own.
    JobRun _begin_job(const JobRequest& request, std::shared_ptr<JobState> state = nullptr);
    void _record_start(JobRun& job);
    void _job_log(JobRun& job, const std::string& text);
    // Whether a job's end is told to the page or only recorded.
    enum class ReportTo { page_and_history, history_only };
    void _end_job(JobRun& job, JobStatus final_status, ReportTo report_to = ReportTo::page_and_history,
                  const std::optional<std::string>& recorded_status = std::nullopt);
    // Whether the job is recorded on an entry of the download queue.
    bool _is_queue_entry(const JobRun& job) const;
    // The end of a job whose entry someone else took out. A cancel: it has
    // sent (or is about to send) the final status, which the report must
    // follow. The stop at exit: "stopped" is recorded (or "finished", when
    // the tool had finished), and nothing is sent. Another job under the same
    // id: `own_status` is recorded, and nothing is sent, since that job
    // reports for the id.
    void _end_taken_out_job(JobRun& job, JobStatus own_status);
    // A job's own end with `status`: its entry taken out, the final status
    // sent and its end recorded, unless someone else took the entry out.
    void _finish_job(JobRun& job, JobStatus status);
    void _mark_cancel_reported(JobState& job);
    void _record_in_history(JobRun& job, const Json& fields);

    FrontEnd& front_end_;
    const DownloaderHooks hooks_;
    History* const history_;  // may be null
    const CookiePlaces cookie_places_;
    // Where the archives of saved files are (program_arguments.hpp).
    const std::filesystem::path archive_folder_;
    InstalledVersions installed_versions_;
    // Guards program_settings_, which set_program_settings() replaces.
    std::mutex program_settings_mutex_;
    ProgramSettings program_settings_;
    // Where each yt-dlp run's list of saved files goes (final_paths.hpp).
    const std::filesystem::path final_paths_folder_;

    // Guards registered_jobs_, live_jobs_, stopping_for_exit_,
    // job_end_listener_ and every
    // JobState: registering a job, starting its tool, the test-and-take-out
    // when a job ends, the look-up-and-take-out of a cancel, the scrape's
    // test between its phases and the stop at exit. A tool starts under its
    // job's RunCancel lock, which _may_start() holds while it takes this one:
    // a cancel or the stop either comes first (and the tool never starts) or,
    // through the RunCancel, finds the tool running. Never held while a
    // RunCancel's lock is taken, a tool is killed or the page is called.
    std::mutex registry_mutex_;
    // Signalled when a cancel has sent its final status (cancel_reported).
    std::condition_variable cancel_reported_;
    // Job id -> the job a cancel of that id reaches: the one started last
    // under it (a queue entry's job is never replaced: start_download()),
    // from its start_* call on, with or without a running tool.
    // Entries stay after the tool ends until a job thread, a cancel or the
    // stop at exit takes them out.
    std::map<std::string, std::shared_ptr<JobState>> registered_jobs_;
    // Every registered job that has not ended, those whose entry a later job
    // replaced included: what the stop at exit must reach.
    std::set<std::shared_ptr<JobState>> live_jobs_;
    // Set by the stop at exit: no tool starts after it.
    bool stopping_for_exit_ = false;
    JobEndListener job_end_listener_;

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

// At start: every entry still "running" belongs to a program that ended in
// the middle of a download (it was killed, or the system went down). Those
// jobs are set to status "interrupted"; they have no "ended" and no report.
// An entry of the download queue ("queued": true) is set to "paused"
// instead: it waits for the user's word to carry on.
void mark_interrupted_downloads(History& history);

}  // namespace tessary::engine
