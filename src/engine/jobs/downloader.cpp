#include "engine/jobs/downloader.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "engine/jobs/arguments.hpp"
#include "base/ascii.hpp"
#include "engine/jobs/file_names.hpp"
#include "engine/jobs/final_paths.hpp"
#include "engine/jobs/options.hpp"
#include "engine/jobs/program_arguments.hpp"
#include "engine/jobs/progress_parser.hpp"
#include "engine/jobs/tabs.hpp"
#include "engine/tools/tool_launch.hpp"
#include "engine/jobs/youtube_url.hpp"
#include "platform/environment.hpp"
#include "platform/utf8_path.hpp"

namespace tessary::engine {
namespace {

// The exit status of a run whose every saved file a cut left empty: yt-dlp's
// own for an error, which status_for_exit() reads as one.
constexpr int empty_cut_status = 2;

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

// Why a tab cannot start while the queue runs a job under its id. Only the
// Images and Profile tabs share their ids with the queue; the page names
// them so (web/tabs.js).
std::string queue_holds_words(const std::string& job_id) {
    std::string words = "A download from the queue runs ";
    if (job_id == tabs::image) {
        words += "in the Images tab";
    } else if (job_id == tabs::profile) {
        words += "in the Profile tab";
    } else {
        words += "under the job id \"";
        words += job_id;
        words += "\"";
    }
    words += " now. Wait for it to end, or pause it in the Downloads panel.";
    return words;
}

// The program's data folder, where the cookie copies' folder is; a folder of
// the system's temporary folder when none was given (tests).
std::filesystem::path data_folder(const CookiePlaces& cookies, const char* fallback) {
    if (!cookies.copies_folder.empty()) return cookies.copies_folder.parent_path();
    return std::filesystem::temp_directory_path() / fallback;
}

DownloadTool tool_of(DownloadKind kind) {
    return kind == DownloadKind::image ? DownloadTool::gallerydl : DownloadTool::ytdlp;
}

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

Downloader::Downloader(const std::string& bin_dir, FrontEnd& front_end, DownloaderHooks hooks, History* history,
                       CookiePlaces cookies)
    : YTDLP_PATH(tool_path(bin_dir, ToolId::ytdlp)),
      GALLERYDL_PATH(tool_path(bin_dir, ToolId::gallerydl)),
      FFPROBE_PATH(platform::utf8_from_path(platform::path_from_utf8(bin_dir) / tool_file_names(ToolId::ffmpeg).back())),
      front_end_(front_end),
      hooks_(std::move(hooks)),
      history_(history),
      cookie_places_(std::move(cookies)),
      archive_folder_(data_folder(cookie_places_, "tessary-archives")),
      final_paths_folder_(final_paths_folder(
          cookie_places_.copies_folder.empty() ? std::filesystem::path()
                                               : cookie_places_.copies_folder.parent_path() / "final-paths")) {}

// ---- Program-wide settings ----------------------------------------------------

void Downloader::set_program_settings(const ProgramSettings& settings) {
    std::lock_guard lock(program_settings_mutex_);
    program_settings_ = settings;
}

ProgramSettings Downloader::program_settings() {
    std::lock_guard lock(program_settings_mutex_);
    return program_settings_;
}

void Downloader::forget_downloaded(const std::string& kind) {
    std::vector<std::filesystem::path> files;
    if (kind == "all") {
        for (DownloadKind each : {DownloadKind::video, DownloadKind::audio, DownloadKind::video_playlist,
                                  DownloadKind::audio_playlist, DownloadKind::image, DownloadKind::profile}) {
            const std::vector<std::filesystem::path> of_kind = archive_files(archive_folder_, each);
            files.insert(files.end(), of_kind.begin(), of_kind.end());
        }
    } else {
        files = archive_files(archive_folder_, known_kind(kind));
    }
    for (const std::filesystem::path& file : files) {
        std::error_code error;
        std::filesystem::remove(file, error);
        if (error)
            throw std::runtime_error("The list of what was downloaded before could not be emptied: " +
                                     platform::utf8_from_path(file) + ": " + error.message());
    }
}

// ---- Requests -------------------------------------------------------------

void Downloader::start_download(const std::string& tab_id, const std::string& url, const Json& opts_ui,
                                DownloadKind kind) {
    start_download(tab_id, read_request(kind, url, opts_ui));
}

void Downloader::start_download(const std::string& tab_id, const DownloadRequest& asked,
                                const std::optional<std::string>& entry) {
    const DownloadRequest download = with_cookie_source(asked, cookie_places_);
    const std::string& url = download.address;
    check_not_an_option(url);
    const bool is_image = download.kind == DownloadKind::image;
    const std::string job_url = tool_address(download.kind, url);
    std::optional<Arguments> command_prefix;
    if (is_image) command_prefix = Arguments{GALLERYDL_PATH};
    const ProgramSettings settings = program_settings();
    JobRequest request{tab_id, kind_name(download.kind), url, download.options, {}, std::nullopt, entry,
                       false, {}, applied_format_choice(download), settings.proxy, settings.skip_downloaded};
    request.reading.save_folder = download.save_path.value_or("");
    request.reading.cookies_given = download.cookie_file.has_value();
    if (download.cookie_file) request.cookie_file = download.cookie_file->text;
    if (is_image) request.reading.image_format = download.image_format;
    request.notes = extra_notes(download);
    request.cuts_a_part = cuts_a_part(download);
    Arguments list;
    try {
        list = download_arguments(download);
        append_program_arguments(list, tool_of(download.kind), download.kind, settings, archive_folder_);
    } catch (const options::NotText& e) {
        // A value the tool would take as it is, but which is no text: the job
        // fails the way a tool that cannot be started does.
        // Its end is reported under the id, so the id's owner decides here too.
        {
            std::lock_guard lock(registry_mutex_);
            _check_id_free_locked(tab_id, entry.has_value());
        }
        std::string message = e.what();
        jobs_.start([this, request, message] { _failed_request_worker(request, message); });
        return;
    }
    _start_job(tab_id, entry.has_value(),
               [this, request, job_url, list, command_prefix](const std::shared_ptr<JobState>& state) {
                   _download_worker(request, state, job_url, list, command_prefix);
               });
}

// ---- Profile scrape ---------------------------------------------------------

void Downloader::start_profile_scrape(const std::string& tab_id, const std::string& url, const Json& opts_ui) {
    start_profile_scrape(tab_id, read_request(DownloadKind::profile, url, opts_ui));
}

void Downloader::start_profile_scrape(const std::string& tab_id, const DownloadRequest& asked,
                                      const std::optional<std::string>& entry) {
    const DownloadRequest download = with_cookie_source(asked, cookie_places_);
    check_not_an_option(download.address);
    const std::string job_url = tool_address(DownloadKind::profile, download.address);
    const std::string save_path = scrape_save_path(download);
    const ProgramSettings settings = program_settings();
    JobRequest request{tab_id, kind_name(DownloadKind::profile), download.address, download.options,
                       {save_path == "." ? "./" : save_path, "", download.cookie_file.has_value()}, std::nullopt,
                       entry, false, {}, {}, settings.proxy, settings.skip_downloaded};
    if (download.cookie_file) request.cookie_file = download.cookie_file->text;
    _start_job(tab_id, entry.has_value(),
               [this, request, download, job_url, settings](const std::shared_ptr<JobState>& state) {
                   _profile_scrape_worker(request, state, download, job_url, settings);
               });
}

void Downloader::_profile_scrape_worker(const JobRequest& request, const std::shared_ptr<JobState>& state,
                                        const DownloadRequest& download, const std::string& url,
                                        const ProgramSettings& settings) {
    const std::string& tab_id = request.tab_id;
    JobRun job = _begin_job(request, state);
    _job_log(job, "[Engine] Starting full profile scrape for " + tab_id + "...\n");
    std::string user_name = profile_user_name(url);
    Arguments photo_options;
    Arguments video_options;
    try {
        photo_options = profile_photo_arguments(download, user_name);
        video_options = profile_video_arguments(download, user_name);
        append_program_arguments(photo_options, DownloadTool::gallerydl, DownloadKind::profile, settings,
                                 archive_folder_);
        append_program_arguments(video_options, DownloadTool::ytdlp, DownloadKind::profile, settings,
                                 archive_folder_);
    } catch (const options::NotText& e) {
        _job_log(job, "[ERROR] " + std::string(e.what()) + "\n");
        return _finish_job(job, JobStatus::error);
    }

    std::unique_ptr<CookieCopy> cookies;
    try {
        cookies = _private_cookies(request, {&photo_options, &video_options});
    } catch (const CookieCopyError& e) {
        _job_log(job, "[ERROR] " + std::string(e.what()) + "\n");
        return _finish_job(job, JobStatus::error);
    }

    photo_options = _known_arguments(job, photo_options, DownloadTool::gallerydl);
    video_options = _known_arguments(job, video_options, DownloadTool::ytdlp);
    _job_log(job, "\n[Engine] Phase 1 - Scraping photos...\n");
    ToolRun photos =
        _run_process_sync(url, photo_options, job, Arguments{GALLERYDL_PATH}, Registration::unless_cancelled);
    if (photos.outcome == RunOutcome::cancelled) return _end_taken_out_job(job, JobStatus::cancelled);
    if (photos.outcome == RunOutcome::not_started) {
        return _finish_job(job, JobStatus::error);
    }
    // Still registered unless a cancel took the entry out during phase 1.
    if (!_is_registered(tab_id)) return _end_taken_out_job(job, JobStatus::cancelled);

    _job_log(job, "\n[Engine] Phase 2 - Scraping videos...\n");
    if (hooks_.between_scrape_phases) hooks_.between_scrape_phases();
    // A cancel since the test above has taken phase 1's entry out; phase 2
    // then does not start.
    ToolRun videos = _run_process_sync(url, video_options, job, std::nullopt, Registration::only_while_registered);
    if (videos.outcome == RunOutcome::cancelled) return _end_taken_out_job(job, JobStatus::cancelled);
    const JobStatus status = status_for_exit({photos.status, videos.status});
    _finish_job(job, status);
}

// ---- Jobs ---------------------------------------------------------------------

void Downloader::_download_worker(const JobRequest& request, const std::shared_ptr<JobState>& state,
                                  const std::string& url, const Arguments& options_list,
                                  const std::optional<Arguments>& command_prefix) {
    const std::string& tab_id = request.tab_id;
    JobRun job = _begin_job(request, state);
    _job_log(job, "[Engine] Starting download for " + tab_id + "...\n");
    Arguments list = _known_arguments(job, options_list, command_prefix ? DownloadTool::gallerydl : DownloadTool::ytdlp);
    std::unique_ptr<CookieCopy> cookies;
    try {
        cookies = _private_cookies(request, {&list});
    } catch (const CookieCopyError& e) {
        _job_log(job, "[ERROR] " + std::string(e.what()) + "\n");
        return _finish_job(job, JobStatus::error);
    }
    ToolRun result = _run_process_sync(url, list, job, command_prefix, Registration::unless_cancelled);
    if (result.outcome == RunOutcome::ran && status_for_exit({result.status}) == JobStatus::finished) {
        if (std::optional<int> number = _number_for_another_source(request, job)) {
            _job_log(job, "[Engine] A file of this name in the save folder came from another address: saving this "
                          "one under a name of its own.\n");
            job.reader = JobReportReader(request.reading, request.format);
            result = _run_process_sync(url, with_numbered_name(list, *number), job, command_prefix,
                                       Registration::unless_cancelled);
        }
    }
    if (result.outcome == RunOutcome::cancelled) return _end_taken_out_job(job, JobStatus::cancelled);
    const JobStatus status =
        result.outcome == RunOutcome::not_started ? JobStatus::error : status_for_exit({result.status});
    _finish_job(job, status);
}

namespace {

bool same_file(const std::string& a, const std::string& b) {
    std::error_code error;
    const auto normal = [&](const std::string& path) {
        return std::filesystem::absolute(platform::path_from_utf8(path), error).lexically_normal();
    };
    return normal(a) == normal(b);
}

// Whether the history has `file` saved from `address` (cleaned as a
// download cleans it). A file it has from no address is another source's:
// taking a different video for it would lose that video, while a second copy
// of the same one costs only room.
bool saved_from(const std::string& file, const std::vector<Json>& entries, const std::string& address) {
    for (const Json& entry : entries) {
        const Json recorded = entry.value("address", Json());
        const Json report = entry.value("report", Json());
        if (!recorded.is_string() || !report.is_object()) continue;
        const Json files = report.value("files", Json());
        if (!files.is_array()) continue;
        const bool listed = std::any_of(files.begin(), files.end(), [&](const Json& listed_file) {
            return listed_file.is_string() && same_file(listed_file.get<std::string>(), file);
        });
        const std::string& recorded_address = recorded.get_ref<const std::string&>();
        if (listed && (recorded_address == address ||
                       utils::clean_youtube_url(recorded_address) == utils::clean_youtube_url(address)))
            return true;
    }
    return false;
}

// The names in `folder` without their last extension: a name yt-dlp would
// find taken whatever the extension it downloads before converting.
std::set<std::string> stems_in(const std::filesystem::path& folder) {
    std::set<std::string> stems;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error))
        stems.insert(platform::utf8_from_path(entries->path().stem()));
    return stems;
}

}  // namespace

std::optional<int> Downloader::_number_for_another_source(const JobRequest& request, const JobRun& job) const {
    static constexpr int highest_number = 999;
    if (!history_ || (request.kind != kind_name(DownloadKind::video) && request.kind != kind_name(DownloadKind::audio)))
        return std::nullopt;
    const std::vector<std::string> files = job.reader.files_if_all_already_there();
    if (files.empty()) return std::nullopt;
    std::vector<Json> entries;
    try {
        entries = history_->entries();
    } catch (const std::exception&) {
        return std::nullopt;  // nothing to tell the sources apart by: yt-dlp's word stands
    }
    const bool ours = std::all_of(files.begin(), files.end(),
                                  [&](const std::string& file) { return saved_from(file, entries, request.address); });
    if (ours) return std::nullopt;
    const std::filesystem::path first = platform::path_from_utf8(files.front());
    const std::set<std::string> taken = stems_in(first.parent_path());
    const std::string stem = platform::utf8_from_path(first.stem());
    const std::string extension = platform::utf8_from_path(first.extension());
    for (int number = 2; number <= highest_number; ++number) {
        const std::string numbered = stem + " (" + std::to_string(number) + ")";
        if (!taken.contains(numbered)) return number;
        const std::filesystem::path candidate = first.parent_path() / platform::path_from_utf8(numbered + extension);
        if (saved_from(platform::utf8_from_path(candidate), entries, request.address)) return number;
    }
    return std::nullopt;
}

Arguments Downloader::_known_arguments(JobRun& job, const Arguments& list, DownloadTool tool) {
    if (!has_versioned_option(list, tool)) return list;
    const std::string& program = tool == DownloadTool::ytdlp ? YTDLP_PATH : GALLERYDL_PATH;
    KnownArguments known = known_arguments(list, tool, installed_versions_.version(program));
    for (Advice& note : known.notes) {
        _job_log(job, "[Engine] " + note.words + "\n");
        job.left_out.push_back(std::move(note));
    }
    return known.list;
}

std::unique_ptr<CookieCopy> Downloader::_private_cookies(const JobRequest& request,
                                                         std::vector<Arguments*> lists) const {
    if (!request.cookie_file) return nullptr;
    auto copy = std::make_unique<CookieCopy>(cookie_places_, platform::path_from_utf8(*request.cookie_file));
    for (Arguments* list : lists)
        replace_cookie_file_argument(*list, *request.cookie_file, platform::utf8_from_path(copy->path()));
    return copy;
}

void Downloader::_failed_request_worker(const JobRequest& request, const std::string& message) {
    JobRun job = _begin_job(request);
    _job_log(job, "[Engine] Starting download for " + request.tab_id + "...\n");
    _job_log(job, "[ERROR] " + message + "\n");
    _send_final_status(request.tab_id, JobStatus::error);
    _end_job(job, JobStatus::error);
}

Downloader::ToolRun Downloader::_run_process_sync(const std::string& url, const Arguments& options_list,
                                                    JobRun& job, const std::optional<Arguments>& command_prefix,
                                                    Registration registration) {
    platform::LaunchOptions launch;
    launch.argv = command_prefix.value_or(Arguments{YTDLP_PATH, "--verbose"});
    launch.argv.insert(launch.argv.end(), options_list.begin(), options_list.end());
    // yt-dlp names every file it saved, after its post-processors, in a
    // file of the run's own: that, not its lines, says what was saved.
    std::optional<FinalPathsFile> final_paths;
    std::optional<FinalPathsFile> chosen_formats;
    if (!command_prefix) {
        try {
            final_paths.emplace(final_paths_folder_);
            const Arguments print = final_paths->arguments();
            launch.argv.insert(launch.argv.end(), print.begin(), print.end());
        } catch (const std::exception& e) {
            _job_log(job, "[Engine] " + std::string(e.what()) + "; the saved files are read from yt-dlp's lines.\n");
        }
        // So does what it chose, when the format choice may fall back: the
        // report then says where the source lacked what was asked.
        if (job.reader.wants_chosen_formats()) {
            try {
                chosen_formats.emplace(final_paths_folder_, chosen_format_template());
                const Arguments print = chosen_formats->arguments();
                launch.argv.insert(launch.argv.end(), print.begin(), print.end());
            } catch (const std::exception& e) {
                _job_log(job, "[Engine] " + std::string(e.what()) +
                                  "; the report cannot say whether the chosen formats were there.\n");
            }
        }
        job.reader.begin_tool_run();
    }
    launch.argv.push_back(url);
    launch.environment = tool_environment(launch.argv.front());
    launch.hide_console_window = true;

    platform::RunOptions options;
    options.cancel = &job.state->run;
    // Asked under the cancel's lock: a cancel or the stop either comes before
    // it (and the tool never starts) or finds the started tool and kills it.
    options.may_start = [this, &job, registration] { return _may_start(job, registration); };
    options.on_started = [this, &job] { _record_start(job); };
    options.on_line = [this, &job](const std::string& line) {
        _job_log(job, line);
    };
    options.after_read = [this] { front_end_.send_held_calls(); };
    front_end_.begin_held_calls();
    struct EndHeldCalls {
        FrontEnd& front_end;
        ~EndHeldCalls() { front_end.end_held_calls(); }
    } end_held_calls{front_end_};
    try {
        const platform::RunResult run = platform::run_tool(launch, options);
        switch (run.start) {
        case platform::RunStart::cancelled:
            return {-1, RunOutcome::cancelled};
        case platform::RunStart::failed:
            _job_log(job, "[ERROR] " + run.start_error + "\n");
            return {-1, RunOutcome::not_started};
        case platform::RunStart::started:
            break;
        }
        if (final_paths) {
            // A tool that wrote none (nothing saved, or one that knows no
            // such file) leaves the files its lines named; so does a list
            // naming a file that is not there: without ffmpeg yt-dlp lists
            // the merged file it never wrote, and its lines name the parts.
            std::vector<std::string> paths = final_paths->paths();
            const bool all_there = std::all_of(paths.begin(), paths.end(), [](const std::string& path) {
                std::error_code error;
                return std::filesystem::is_regular_file(platform::path_from_utf8(path), error);
            });
            const std::size_t before = paths.size();
            if (job.cuts_a_part && all_there) _remove_empty_cuts(job, paths);
            if (paths.size() < before) {
                // What is left is all the job saved; with nothing left, the
                // run failed whatever its exit status said.
                job.reader.read_final_paths(paths);
                if (paths.empty() && run.exit_status == 0) return {empty_cut_status, RunOutcome::ran};
            } else if (!paths.empty() && all_there) {
                job.reader.read_final_paths(paths);
            }
        }
        if (chosen_formats) job.reader.read_chosen_formats(chosen_formats->paths());
        return {run.exit_status, RunOutcome::ran};
    } catch (const std::exception& e) {
        _job_log(job, "[ERROR] " + std::string(e.what()) + "\n");
        return {-1, RunOutcome::ran};
    }
}

void Downloader::_remove_empty_cuts(JobRun& job, std::vector<std::string>& paths) {
    std::erase_if(paths, [&](const std::string& path) {
        const std::optional<std::string> problem = saved_cut_problem(FFPROBE_PATH, path);
        if (!problem) return false;
        std::error_code error;
        std::filesystem::remove(platform::path_from_utf8(path), error);
        _job_log(job, "[ERROR] " + platform::utf8_from_path(platform::path_from_utf8(path).filename()) + ": " +
                          *problem + ".\n");
        return true;
    });
}

bool Downloader::_may_start(const JobRun& job, Registration registration) {
    std::lock_guard lock(registry_mutex_);
    const JobState& state = *job.state;
    if (state.cancel_requested || state.stopped_for_exit || stopping_for_exit_) return false;
    return registration == Registration::unless_cancelled || registered_jobs_.contains(job.tab_id);
}

void Downloader::_check_id_free_locked(const std::string& tab_id, bool of_queue) {
    auto holder = registered_jobs_.find(tab_id);
    if (holder == registered_jobs_.end()) return;
    if (of_queue) throw JobIdTaken("a job runs under " + tab_id + " already");
    if (holder->second->of_queue) throw std::invalid_argument(queue_holds_words(tab_id));
}

std::optional<std::string> Downloader::tab_start_refusal(const std::string& job_id) {
    std::lock_guard lock(registry_mutex_);
    auto holder = registered_jobs_.find(job_id);
    if (holder == registered_jobs_.end() || !holder->second->of_queue) return std::nullopt;
    return queue_holds_words(job_id);
}

void Downloader::_start_job(const std::string& tab_id, bool of_queue,
                            std::function<void(const std::shared_ptr<JobState>&)> body) {
    auto state = std::make_shared<JobState>();
    state->of_queue = of_queue;
    {
        // Registered before the thread starts, so a cancel that follows the
        // start call always finds the job, whether its tool runs yet or not.
        // The test and the registration are one step: two starts racing for
        // an id cannot both pass.
        std::lock_guard lock(registry_mutex_);
        _check_id_free_locked(tab_id, of_queue);
        state->stopped_for_exit = stopping_for_exit_;
        if (!stopping_for_exit_) registered_jobs_[tab_id] = state;
        live_jobs_.insert(state);
    }
    try {
        jobs_.start([state, body = std::move(body)] {
            body(state);
            platform::give_back_free_memory();
        });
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
    {
        std::lock_guard lock(registry_mutex_);
        auto entry = registered_jobs_.find(tab_id);
        if (entry == registered_jobs_.end()) return;
        job = std::move(entry->second);
        registered_jobs_.erase(entry);
        job->cancel_requested = true;
    }
    // The job's thread waits for the cancel's status and banner before it
    // sends its report, so they are marked sent even when sending fails.
    struct MarkReported {
        Downloader& downloader;
        JobState& job;
        ~MarkReported() { downloader._mark_cancel_reported(job); }
    } mark{*this, *job};
    // Kills the tool at once; one that has not started yet never starts.
    try {
        job->run.cancel();
    } catch (const platform::ProcessError& e) {
        front_end_.handle_log("[ERROR] Failed to kill process: " + std::string(e.what()) + "\n", tab_id);
    }
    // The tool's last words reach us only after the kill (its unfinished
    // line once its output has ended): they are the cancelled job's and go
    // no further than here, so the banner is the job's last line.
    std::lock_guard log_lock(job->log_mutex);
    job->log_closed = true;
    _send_final_status(tab_id, JobStatus::cancelled);
    front_end_.handle_log("--- Download forcefully cancelled for " + tab_id + " ---\n", tab_id);
}

void Downloader::_mark_cancel_reported(JobState& job) {
    {
        std::lock_guard lock(registry_mutex_);
        job.cancel_reported = true;
    }
    cancel_reported_.notify_all();
}

bool Downloader::stop_all_for_exit(std::chrono::milliseconds limit) {
    std::vector<std::shared_ptr<JobState>> jobs;
    {
        std::lock_guard lock(registry_mutex_);
        stopping_for_exit_ = true;
        registered_jobs_.clear();
        for (const std::shared_ptr<JobState>& job : live_jobs_) {
            job->stopped_for_exit = true;
            jobs.push_back(job);
        }
    }
    for (const std::shared_ptr<JobState>& job : jobs) {
        try {
            job->run.cancel();
        } catch (const platform::ProcessError&) {
            // Nothing is left to tell: the window has closed.
        }
    }
    return jobs_.wait_until_idle(limit);
}

bool Downloader::_take_out(JobRun& job) {
    std::lock_guard lock(registry_mutex_);
    if (job.state->cancel_requested || job.state->stopped_for_exit) return false;
    return registered_jobs_.erase(job.tab_id) > 0;
}

bool Downloader::_is_registered(const std::string& tab_id) {
    std::lock_guard lock(registry_mutex_);
    return registered_jobs_.contains(tab_id);
}

bool Downloader::is_registered(const std::string& job_id) { return _is_registered(job_id); }

void Downloader::set_job_end_listener(JobEndListener listener) {
    std::lock_guard lock(registry_mutex_);
    job_end_listener_ = std::move(listener);
}

void Downloader::_finish_job(JobRun& job, JobStatus status) {
    if (!_take_out(job)) return _end_taken_out_job(job, status);
    _send_final_status(job.tab_id, status);
    _end_job(job, status);
}

void Downloader::_send_final_status(const std::string& tab_id, JobStatus status) {
    Json record = Json::object();
    record["status"] = status_text(status);
    front_end_.update_progress(tab_id, record);
}

void Downloader::wait_for_idle() { jobs_.wait_until_idle(); }

void Downloader::remove_leftover_final_paths() const { engine::remove_leftover_final_paths(final_paths_folder_); }

// ---- A job's life -------------------------------------------------------------

Downloader::JobRun Downloader::_begin_job(const JobRequest& request, std::shared_ptr<JobState> state) {
    if (!state) state = std::make_shared<JobState>();
    JobRun job{request.tab_id, std::move(state), JobReportReader(request.reading, request.format), std::nullopt,
               std::nullopt, request.cuts_a_part, request.notes, request.proxy, request.skip_downloaded, {}};
    if (!history_) return job;
    if (request.entry) {
        // The entry is there already (a queue's): only the run's fields change.
        job.entry = request.entry;
        job.start_record = {{"started", History::now_ms()}, {"ended", nullptr},
                            {"status", status_text(JobStatus::running)}, {"report", nullptr}};
        return job;
    }
    job.start_record = {{"kind", request.kind},        {"tab", request.tab_id},   {"address", request.address},
                        {"options", request.options},  {"title", ""},             {"started", History::now_ms()},
                        {"ended", nullptr},            {"status", status_text(JobStatus::running)},     {"report", nullptr}};
    return job;
}

// Records the job's entry once its tool has started (or at its end, when no
// tool started): every record waits its turn to be flushed to disk, and with
// many jobs at once that wait would otherwise hold up the tools' starts.
void Downloader::_record_start(JobRun& job) {
    if (!job.start_record) return;
    const Json fields = std::move(*job.start_record);
    job.start_record.reset();
    try {
        if (job.entry) {
            history_->update(*job.entry, fields);
            return;
        }
        job.entry = history_->add(fields);
    } catch (const std::exception& e) {
        // Not through _job_log: the job's report reads its error from the
        // tool's lines, and this one is not the tool's.
        front_end_.handle_log("[Engine] The download history could not record this download: " +
                                  std::string(e.what()) + "\n",
                              job.tab_id);
    }
}

// Every text of a job goes to its report's reader and the log; a percentage
// line, or a line that moves the job on (a playlist item, a scrape's phase),
// gives the page a progress record too.
//
// Each text the log gets ends its line: a tool's last line may have no end
// (a progress line when the tool was killed), and the next job under the
// same id would go on with it.
void Downloader::_job_log(JobRun& job, const std::string& given_text) {
    const std::string text = without_proxy_credentials(given_text, job.proxy);
    const JobStep before = job.reader.step();
    job.reader.read_text(text);
    std::optional<DownloadProgress> progress = read_progress_line(text);
    std::lock_guard log_lock(job.state->log_mutex);
    if (job.state->log_closed) return;
    // Not `ends ? text : text + '\n'`: that copies every line that ends.
    if (text.ends_with('\n')) {
        front_end_.handle_log(text, job.tab_id);
    } else {
        front_end_.handle_log(text + '\n', job.tab_id);
    }
    if (progress || job.reader.step() != before)
        front_end_.update_running_progress(job.tab_id, {progress, job.reader.position()});
}

void Downloader::_end_taken_out_job(JobRun& job, JobStatus own_status) {
    bool cancelled;
    bool stopped;
    {
        std::unique_lock lock(registry_mutex_);
        cancelled = job.state->cancel_requested;
        stopped = job.state->stopped_for_exit;
        if (cancelled) cancel_reported_.wait(lock, [&] { return job.state->cancel_reported; });
    }
    if (cancelled) return _end_job(job, JobStatus::cancelled);
    // The page has gone with the window: the end is only recorded. A queue's
    // entry that did not finish waits to carry on at the next start.
    if (stopped) {
        if (own_status != JobStatus::finished && _is_queue_entry(job))
            return _end_job(job, JobStatus::stopped, ReportTo::history_only, "paused");
        return _end_job(job, own_status == JobStatus::finished ? own_status : JobStatus::stopped,
                        ReportTo::history_only);
    }
    // A later job under the same id replaced this one's entry; that job
    // reports for the id, so this one is only recorded.
    _end_job(job, own_status, ReportTo::history_only);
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

bool Downloader::_is_queue_entry(const JobRun& job) const {
    if (!job.entry) return false;
    const std::optional<Json> entry = history_->entry(*job.entry);
    return entry && History::waits_in_queue(*entry);
}

void Downloader::_end_job(JobRun& job, JobStatus final_status, ReportTo report_to,
                          const std::optional<std::string>& recorded_status) {
    bool cancel_requested;
    JobEndListener listener;
    {
        std::lock_guard lock(registry_mutex_);
        cancel_requested = job.state->cancel_requested;
        live_jobs_.erase(job.state);
        listener = job_end_listener_;
    }
    // The listener hears of the end even when telling the page fails.
    struct TellListener {
        const JobEndListener& listener;
        const JobRun& job;
        JobEnd end;
        ~TellListener() {
            if (!listener) return;
            end.entry = job.entry;
            listener(end);
        }
    } tell{listener, job, JobEnd{job.tab_id, std::nullopt, final_status, cancel_requested}};
    _record_start(job);
    JobReport report = job.reader.finish(final_status, cancel_requested);
    report.add_notes(job.notes);
    report.advice.insert(report.advice.end(), job.left_out.begin(), job.left_out.end());
    // A run that saved nothing with the archive on has most likely skipped
    // what it saved before: the words say so, and where to change it.
    if (job.skip_downloaded && report.outcome == JobOutcome::nothing_saved)
        report.words = "Finished: nothing new was saved. What was downloaded before is skipped: "
                       "see \"Skip what was downloaded before\" in Settings.";
    std::error_code error;
    if (!report.partial_file.empty() &&
        !std::filesystem::is_regular_file(platform::path_from_utf8(report.partial_file), error))
        report.forget_partial_file();
    Json json = report.to_json();
    json["bytes"] = size_of_files(report.files);
    Json replaced_entry;
    if (job.entry) {
        Json fields = {{"ended", History::now_ms()},
                       {"status", recorded_status.value_or(status_text(final_status))},
                       {"report", json}};
        // A title looked up before the job ran is kept when the tool named none.
        if (!report.title.empty()) fields["title"] = report.title;
        // Only the stop at the program's end records a queue entry as paused.
        if (recorded_status == "paused") fields["paused_at_exit"] = true;
        _record_in_history(job, fields);
        if (report.outcome == JobOutcome::already_downloaded)
            replaced_entry = replace_earlier_same_download(*history_, *job.entry, front_end_, job.tab_id);
    }
    json["entry"] = job.entry ? Json(*job.entry) : Json();
    json["replaced_entry"] = replaced_entry;
    if (report_to == ReportTo::page_and_history) front_end_.job_report(job.tab_id, json);
}

void Downloader::_record_in_history(JobRun& job, const Json& fields) {
    try {
        history_->update(*job.entry, fields);
    } catch (const std::exception& e) {
        front_end_.handle_log("[Engine] The download history could not record the end of this download: " +
                                  std::string(e.what()) + "\n",
                              job.tab_id);
    }
}

void mark_interrupted_downloads(History& history) {
    for (const Json& entry : history.unsettled_entries()) {
        const Json status = entry.value("status", Json());
        if (!status.is_string() || status_from_text(status.get<std::string>()) != JobStatus::running) continue;
        const bool queued = History::waits_in_queue(entry);
        try {
            history.update(entry.at("id").get<std::string>(),
                           queued ? Json{{"status", "paused"}, {"paused_at_exit", true}}
                                  : Json{{"status", status_text(JobStatus::interrupted)}});
        } catch (const std::exception&) {
            // Kept in memory all the same; the journal says "running" until
            // the next start tries again.
        }
    }
}

}  // namespace tessary::engine
