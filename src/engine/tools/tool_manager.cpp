#include "engine/tools/tool_manager.hpp"

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "base/ascii.hpp"
#include "engine/tools/release_files.hpp"
#include "engine/tools/tool_installer.hpp"
#include "engine/tools/tool_records.hpp"
#include "engine/tools/tool_versions.hpp"
#include "engine/tools/update_failure.hpp"
#include "platform/files.hpp"
#include "platform/release_assets.hpp"
#include "platform/utf8_path.hpp"

namespace tessary::engine {

namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace {

// What the caller's threads and the fetch thread share.
struct SharedState {
    // Guards the members below, and every read-change-write of the record
    // file by this process.
    std::mutex lock;
    // Tested and set under one hold of the lock, so two callers cannot both find it false. Whoever
    // sets it must clear it on every way out, or each later request is refused as busy.
    bool busy = false;       // a fetch or a go-back runs
    bool cancelled = false;  // the running fetch was cancelled
    // Empty while a go-back runs, which is how cancel() tells a fetch, which it can stop, from a
    // go-back, which it leaves alone.
    std::shared_ptr<platform::HttpsCancel> https_cancel;  // the running fetch's
};

const char* const busy_words =
    "The tools are busy: an update, another Tools panel or another copy of the program is installing or restoring "
    "a tool. "
    "Try again when it has finished.";

// A progress bar needs no more than this.
constexpr auto progress_interval = std::chrono::milliseconds(100);

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch()).count();
}

// The lock two fetches (two panels, or two copies of the program) take
// before touching a tool: the system drops it with the process.
std::unique_ptr<platform::FileLock> lock_tool_folder(const fs::path& tool_folder) {
    // The lock file lives inside the folder, so the folder has to exist first. A null result means
    // somebody else holds the lock; callers turn it into busy_words.
    fs::create_directories(tool_folder);
    return platform::FileLock::try_lock(tool_folder / "tools.lock");
}

// A failure's own words as a sentence of their own: "the archive ..." ->
// "The archive ....". A first word that is a name of its own ("github.com",
// "yt-dlp", an address) keeps its spelling.
std::string sentence(std::string words) {
    const std::string_view first_word = std::string_view(words).substr(0, words.find(' '));
    const bool plain_word = std::all_of(first_word.begin(), first_word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    if (!words.empty() && plain_word) words.front() = static_cast<char>(words.front() - 'a' + 'A');
    if (!words.empty() && words.back() != '.') words += '.';
    return words;
}

// "yt-dlp 2026.12.01", or the bare name when the tool did not say.
std::string named_version(ToolId tool, const std::optional<std::string>& version) {
    return std::string(tool_name(tool)) + (version ? " " + *version : "");
}

// Whole days since the file was last written: 47 hours count as 1. A time in the future counts as
// 0, and a file whose time cannot be read has no age.
std::optional<int> file_age_days(const fs::path& file) {
    std::error_code error;
    const auto written = fs::last_write_time(file, error);
    if (error) return std::nullopt;
    const auto written_at = std::chrono::file_clock::to_sys(written);
    return static_cast<int>(std::max<std::int64_t>(
        0, std::chrono::floor<std::chrono::days>(system_clock::now() - written_at).count()));
}

// The date in the version comes first, because the file's time tells when it was written here
// rather than when it was released. A version without a date, such as "1.25.3", falls back to the
// file, and so does a tool that gave no version.
std::optional<int> age_days(const std::optional<std::string>& version, const fs::path& file) {
    if (version) {
        if (auto date = release_date(*version)) {
            const auto today = std::chrono::floor<std::chrono::days>(system_clock::now());
            return static_cast<int>(std::max<std::int64_t>(0, (today - *date).count()));
        }
    }
    return file_age_days(file);
}

// Whether `file` was written after `time` (seconds since 1970): the tool was
// replaced since, by whatever put it there.
bool written_since(const fs::path& file, std::optional<std::int64_t> time) {
    std::error_code error;
    const auto written = fs::last_write_time(file, error);
    if (error || !time) return false;
    const auto written_at = std::chrono::file_clock::to_sys(written);
    return std::chrono::duration_cast<std::chrono::seconds>(written_at.time_since_epoch()).count() > *time;
}

ToolStatus tool_status(const fs::path& tool_folder, ToolId tool, const ToolRecords& records) {
    const fs::path file = tool_folder / tool_file_names(tool).front();
    ToolStatus status;
    status.tool = tool;
    std::error_code unknown;  // a file that cannot be looked at counts as absent
    status.present = fs::exists(file, unknown);
    status.can_go_back = fs::exists(previous_path(file), unknown);
    const auto record = records.tools.find(std::string(tool_name(tool)));
    if (record != records.tools.end()) {
        // A failure from before the tool was replaced says nothing of the
        // tool there now.
        const bool outdated = !record->second.last_check_ok && written_since(file, record->second.last_check_time);
        if (!outdated) {
            status.last_check = record->second.last_check;
            status.last_check_ok = record->second.last_check_ok;
        }
        if (status.present) status.origin = record->second.origin;
    }
    if (!status.present) return status;
    status.version = tool_version(platform::utf8_from_path(file), version_argument(tool));
    status.age_days = age_days(status.version, file);
    return status;
}

// Asks each present tool for its version, which can take seconds, so it works on records already
// loaded and should be called without the shared lock.
std::vector<ToolStatus> all_statuses(const fs::path& tool_folder, const ToolRecords& records) {
    std::vector<ToolStatus> statuses;
    for (ToolId tool : all_tools) statuses.push_back(tool_status(tool_folder, tool, records));
    return statuses;
}

// A record that cannot be written (a full disk) loses only what it would
// have remembered: the tools themselves are in place.
void update_records(const std::shared_ptr<SharedState>& shared, const fs::path& record_file,
                    const std::function<void(ToolRecords&)>& change) {
    // Held from load to save: two threads that each loaded the old file would otherwise save over
    // each other's change. The change runs under this lock too and must not call anything that
    // takes it again.
    std::lock_guard guard(shared->lock);
    ToolRecords records = ToolRecords::load(record_file);
    change(records);
    try {
        records.save(record_file);
    } catch (const std::system_error&) {
    }
}

// Calls a step the install goes on without: the page only watches it.
template <typename Step, typename... Arguments>
void call_quietly(const Step& step, const Arguments&... arguments) {
    if (!step) return;
    try {
        step(arguments...);
    } catch (...) {
    }
}

template <typename Step, typename... Arguments>
void call(const Step& step, const Arguments&... arguments) {
    if (step) step(arguments...);
}

// "yt-dlp was not updated. Could not reach github.com: .... The yt-dlp you
// had is still in use." An update that failed leaves the old tool working;
// a first install that failed leaves none.
std::string failed_words(const std::string& name, bool was_present, const UpdateFailure& failure) {
    if (!was_present) return name + " was not installed. " + sentence(failure_advice(failure));
    return name + " was not updated. " + sentence(failure_advice(failure)) + " The " + name +
           " you had is still in use.";
}

}  // namespace

// Gives the header's private type a body while Fetch, in the unnamed namespace, can use the base.
// A shared_ptr to Shared converts to one to SharedState, so both sides own the same object.
struct ToolManager::Shared : SharedState {};

struct ToolManager::Run::Parts {
    fs::path tool_folder;
    fs::path record_file;
    ToolSources sources;  // with the Run's cancel in its https options
    std::shared_ptr<Shared> shared;
    std::unique_ptr<platform::FileLock> folder_lock;

    bool cancelled() const {
        std::lock_guard guard(shared->lock);
        return shared->cancelled;
    }

    std::string release_folder(ToolId tool, Channel channel) const {
        switch (tool) {
            case ToolId::ytdlp:
                return channel == Channel::nightly ? sources.ytdlp_nightly_release_url : sources.releases.ytdlp_release_url;
            case ToolId::gallerydl: return sources.releases.gallerydl_latest_release_url;
            case ToolId::ffmpeg: return sources.ffmpeg_release_url;
            case ToolId::deno: return sources.deno_release_url;
        }
        return "";
    }

    ReleaseFile locate(ToolId tool, Channel channel) const {
        const platform::HttpsOptions& https = sources.releases.https;
        switch (tool) {
            case ToolId::ytdlp: return locate_ytdlp_release(release_folder(tool, channel), https);
            case ToolId::gallerydl:
                return locate_gallerydl_release(sources.releases.gallerydl_latest_release_url,
                                                sources.releases.gallerydl_release_download_url, https);
            case ToolId::ffmpeg: {
                const std::string asset(platform::ffmpeg_release_asset());
                const std::string listing = fetch_small_document(sources.ffmpeg_release_url + "checksums.sha256", https);
                return {sources.ffmpeg_release_url + asset, listed_sha256(listing, asset, "checksums.sha256")};
            }
            case ToolId::deno: {
                const std::string asset(platform::deno_release_asset());
                const std::string url = sources.deno_release_url + asset;
                return {url, published_sha256(fetch_small_document(url + ".sha256sum", https), asset)};
            }
        }
        throw std::logic_error("unknown tool");
    }

    // Reports the download's progress at most every progress_interval.
    static DownloadOptions download_options(ToolId tool, const Steps& steps) {
        struct Pace {
            std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
            std::chrono::steady_clock::time_point last_report{};
        };
        auto pace = std::make_shared<Pace>();
        DownloadOptions options;
        options.max_size = largest_release_file;
        options.on_progress = [&steps, tool, pace](std::uint64_t received, std::optional<std::uint64_t> total) {
            const auto now = std::chrono::steady_clock::now();
            const bool whole = total && received == *total;
            if (now - pace->last_report < progress_interval && !whole) return;
            pace->last_report = now;
            const double seconds = std::chrono::duration<double>(now - pace->started).count();
            call_quietly(steps.progress,
                         ToolProgress{tool, ToolStage::downloading, received, total, seconds > 0 ? received / seconds : 0, ""});
        };
        return options;
    }
};

ToolManager::Run::Run(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

// Lets go of the folder and of the busy mark.
ToolManager::Run::~Run() {
    parts_->folder_lock.reset();
    std::lock_guard guard(parts_->shared->lock);
    parts_->shared->busy = false;
    parts_->shared->cancelled = false;
    parts_->shared->https_cancel.reset();
}

void ToolManager::Run::cancel() {
    std::lock_guard guard(parts_->shared->lock);
    parts_->shared->cancelled = true;
    if (parts_->shared->https_cancel) parts_->shared->https_cancel->cancel();
}

std::vector<ToolOutcome> ToolManager::Run::install(const std::vector<ToolId>& tools, Channel channel,
                                                   const Steps& steps) {
    std::vector<ToolOutcome> outcomes;
    for (ToolId tool : tools) {
        if (parts_->cancelled()) {
            // Cancelled between two tools: the next is told it was left, and is not begun.
            const std::string name(tool_name(tool));
            outcomes.push_back({tool, ToolStage::cancelled, name + " was left as it was.",
                                UpdateFailure{name, UpdateFailureKind::cancelled, "the update was cancelled", "", "", 0, {}}});
        } else {
            call(steps.starting, tool);
            outcomes.push_back(_install(tool, channel, steps));
        }
        call(steps.finished, outcomes.back());
        if (outcomes.back().stage == ToolStage::cancelled) break;
    }
    return outcomes;
}

ToolOutcome ToolManager::Run::_install(ToolId tool, Channel channel, const Steps& steps) {
    const Parts& parts = *parts_;
    const std::string name(tool_name(tool));
    const fs::path main_file = parts.tool_folder / tool_file_names(tool).front();
    std::error_code unknown;
    const bool was_present = fs::exists(main_file, unknown);
    const fs::path download = download_path(parts.tool_folder, tool_file_names(tool).front());
    call_quietly(steps.progress, ToolProgress{tool, ToolStage::downloading, 0, std::nullopt, 0, ""});
    ToolOutcome outcome{tool, ToolStage::done, "", std::nullopt};
    try {
        call(steps.downloading, tool);
        const ReleaseFile release = parts.locate(tool, channel);
        writing([&] { fs::create_directories(parts.tool_folder); });
        download_to_file(release.url, download, parts.sources.releases.https, Parts::download_options(tool, steps));
        // A cancel that came after the download still leaves the tool alone.
        if (parts.cancelled()) throw UpdateError(UpdateFailureKind::cancelled, "the fetch was cancelled");
        call(steps.downloaded, tool);
        call_quietly(steps.progress, ToolProgress{tool, ToolStage::checking, 0, std::nullopt, 0, ""});
        InstallRequest request{tool, parts.tool_folder, download, release.sha256, [&parts] { return !parts.cancelled(); }};
        const std::string version = install_downloaded(request);
        outcome.words = name + " " + version + " is installed.";
    } catch (...) {
        UpdateFailure failure{name, UpdateFailureKind::other, "", host_of(parts.release_folder(tool, channel)),
                              platform::utf8_from_path(parts.tool_folder), 0, parts.sources.releases.https.stall_limit};
        failure = describe_current_exception(failure);
        std::error_code ignored;
        fs::remove(download, ignored);
        if (parts.cancelled() || failure.kind == UpdateFailureKind::cancelled) {
            failure.kind = UpdateFailureKind::cancelled;
            outcome.stage = ToolStage::cancelled;
            outcome.words = name + " was left as it was.";
        } else {
            outcome.stage = ToolStage::failed;
            outcome.words = failed_words(name, was_present, failure);
        }
        outcome.failure = std::move(failure);
    }
    update_records(parts.shared, parts.record_file, [&](ToolRecords& records) {
        ToolRecord& record = records.tools[name];
        if (outcome.stage == ToolStage::done) record.origin = was_present ? ToolOrigin::updated : ToolOrigin::fetched;
        record.last_check = outcome.words;
        record.last_check_ok = outcome.stage == ToolStage::done;
        record.last_check_time = now_seconds();
    });
    call_quietly(steps.progress, ToolProgress{tool, outcome.stage, 0, std::nullopt, 0, outcome.words});
    return outcome;
}

// The panel's fetch: the outcomes in sentences, and every tool's status after.
static ToolsResult fetch_result(const std::vector<ToolId>& tools, const std::vector<ToolOutcome>& outcomes,
                         const std::vector<ToolStatus>& statuses) {
    ToolsResult result;
    bool failed = false;
    bool cancelled = false;
    for (std::size_t i = 0; i < tools.size(); ++i) {
        const bool reached = i < outcomes.size();
        const std::string words = reached ? outcomes[i].words : std::string(tool_name(tools[i])) + " was left as it was.";
        result.words += (result.words.empty() ? "" : " ") + words;
        failed = failed || (reached && outcomes[i].stage == ToolStage::failed);
        cancelled = cancelled || !reached || outcomes[i].stage == ToolStage::cancelled;
    }
    result.state = cancelled ? RunEnd::cancelled : failed ? RunEnd::error : RunEnd::ok;
    if (cancelled) result.words = "Cancelled. " + result.words;
    result.tools = statuses;
    return result;
}

std::optional<Channel> channel_from_name(std::string_view name) {
    if (name == "stable") return Channel::stable;
    if (name == "nightly") return Channel::nightly;
    return std::nullopt;
}

std::string_view stage_word(ToolStage stage) {
    switch (stage) {
        case ToolStage::downloading: return "downloading";
        case ToolStage::checking: return "checking";
        case ToolStage::done: return "done";
        case ToolStage::failed: return "failed";
        case ToolStage::cancelled: return "cancelled";
    }
    return "";
}

std::string_view end_word(RunEnd end) {
    switch (end) {
        case RunEnd::ok: return "ok";
        case RunEnd::error: return "error";
        case RunEnd::cancelled: return "cancelled";
    }
    return "";
}

std::string age_words(int days) {
    auto counted = [](int count, const char* unit) {
        return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
    };
    // Days run up to 60. Months begin at 61, where 61 * 12 / 365 is already 2, and end at 364,
    // where 4368 / 365 is 11.
    if (days < 61) return counted(days, "day");
    // Whole months and years passed, as ages are told: 364 days is 11 months.
    if (days < 365) return counted(days * 12 / 365, "month");
    // Counts years of 365.25 days, scaled by 100 to stay in whole numbers; the long long keeps the
    // product from overflowing. 365 days give 36500 / 36525 = 0, which the max lifts to 1. 1095
    // days are still 2 years and 1096 are 3.
    return counted(std::max(1, static_cast<int>(days * 100LL / 36525)), "year");
}

Json ToolStatus::to_json() const {
    return Json{{"tool", tool_name(tool)},
                {"present", present},
                {"version", version ? Json(*version) : Json()},
                {"age_days", age_days ? Json(*age_days) : Json()},
                {"origin", origin_word(origin)},
                {"last_check", last_check},
                {"last_check_ok", last_check_ok},
                {"can_go_back", can_go_back}};
}

Json ToolProgress::to_json() const {
    return Json{{"tool", tool_name(tool)}, {"stage", stage_word(stage)},          {"received", received},
                {"total", total ? Json(*total) : Json()}, {"speed", bytes_per_second}, {"words", words}};
}

Json ToolsResult::to_json() const {
    Json statuses = Json::array();
    for (const ToolStatus& status : tools) statuses.push_back(status.to_json());
    return Json{{"state", end_word(state)}, {"words", words}, {"tools", std::move(statuses)}};
}

ToolManager::ToolManager(fs::path tool_folder, fs::path record_file, ToolSources sources)
    : tool_folder_(std::move(tool_folder)),
      record_file_(std::move(record_file)),
      sources_(std::move(sources)),
      shared_(std::make_shared<Shared>()) {}

// The lock is released before the tools are asked for their versions. Held that long, it would
// stall cancel() and the fetch thread, which takes it for each look at the cancelled flag.
std::vector<ToolStatus> ToolManager::status() {
    ToolRecords records;
    {
        std::lock_guard guard(shared_->lock);
        records = ToolRecords::load(record_file_);
    }
    return all_statuses(tool_folder_, records);
}

std::vector<ToolId> ToolManager::missing_tools() const {
    std::vector<ToolId> missing;
    for (ToolId tool : all_tools) {
        for (const std::string& name : tool_file_names(tool)) {
            std::error_code unknown;
            if (!fs::exists(tool_folder_ / name, unknown)) {
                missing.push_back(tool);
                break;
            }
        }
    }
    return missing;
}

std::unique_ptr<ToolManager::Run> ToolManager::begin_run() {
    auto cancel = std::make_shared<platform::HttpsCancel>();
    {
        std::lock_guard guard(shared_->lock);
        if (shared_->busy) throw std::runtime_error(busy_words);
        shared_->busy = true;
        shared_->cancelled = false;
        shared_->https_cancel = cancel;
    }
    auto parts = std::make_unique<Run::Parts>();
    parts->tool_folder = tool_folder_;
    parts->record_file = record_file_;
    parts->sources = sources_;
    parts->sources.releases.https.cancel = cancel;
    parts->shared = shared_;
    // From here the Run lets go of the busy mark, whatever happens.
    std::unique_ptr<Run> run(new Run(std::move(parts)));
    run->parts_->folder_lock = lock_tool_folder(tool_folder_);
    if (!run->parts_->folder_lock) throw std::runtime_error(busy_words);
    return run;
}

fs::path ToolManager::tool_path(ToolId tool) const { return tool_folder_ / tool_file_names(tool).front(); }

void ToolManager::start_install(std::vector<ToolId> tools, Channel channel, Callbacks callbacks) {
    std::shared_ptr<Run> run = begin_run();
    const fs::path tool_folder = tool_folder_;
    const fs::path record_file = record_file_;
    std::shared_ptr<Shared> shared = shared_;
    background_.start([run, tools = std::move(tools), channel, callbacks = std::move(callbacks), tool_folder,
                       record_file, shared]() mutable {
        ToolsResult result;
        try {
            Steps steps;
            steps.progress = callbacks.progress;
            const std::vector<ToolOutcome> outcomes = run->install(tools, channel, steps);
            ToolRecords records;
            {
                std::lock_guard guard(shared->lock);
                records = ToolRecords::load(record_file);
            }
            result = fetch_result(tools, outcomes, all_statuses(tool_folder, records));
        } catch (const std::exception& error) {
            result.state = RunEnd::error;
            result.words = sentence(error.what());
        }
        // Lets go before the page hears of the end, so that a request it
        // sends at once is not turned away.
        run.reset();
        call_quietly(callbacks.finished, result);
    });
}

// Only signals and returns at once; the end comes later through finished. The flag stops the steps
// between transfers and the tools still waiting, while HttpsCancel breaks off a transfer in
// progress.
void ToolManager::cancel() {
    std::lock_guard guard(shared_->lock);
    // A go-back is over in a moment and has nothing to cancel.
    if (!shared_->busy || !shared_->https_cancel) return;
    shared_->cancelled = true;
    shared_->https_cancel->cancel();
}

std::string ToolManager::go_back(ToolId tool) {
    {
        std::lock_guard guard(shared_->lock);
        if (shared_->busy) throw std::runtime_error(busy_words);
        shared_->busy = true;
    }
    // Clears busy on each way out, including the throws below. It is declared before folder_lock,
    // so it is destroyed after it: the folder is free before the next request can pass the busy
    // test, as in Fetch::_end.
    struct EndRun {
        std::shared_ptr<Shared> shared;
        ~EndRun() {
            std::lock_guard guard(shared->lock);
            shared->busy = false;
        }
    } end_run{shared_};
    const auto folder_lock = lock_tool_folder(tool_folder_);
    if (!folder_lock) throw std::runtime_error(busy_words);
    std::string words;
    try {
        const std::optional<std::string> version = restore_previous(tool_folder_, tool);
        words = std::string(tool_name(tool)) + " is " + (version ? *version : "its earlier version") + " again.";
    } catch (const UpdateError& error) {
        // Only UpdateError is reworded for the page; other exceptions pass through as they are.
        // Either way nothing is recorded, since the record is written after this block.
        throw std::runtime_error(sentence(error.what()));
    }
    // The origin is left as it was; only the words, the outcome and the time of the last check
    // change.
    update_records(shared_, record_file_, [&](ToolRecords& records) {
        ToolRecord& record = records.tools[std::string(tool_name(tool))];
        record.last_check = words;
        record.last_check_ok = true;
        record.last_check_time = now_seconds();
    });
    return words;
}

std::optional<std::string> ToolManager::check_for_update(bool only_if_due) {
    constexpr std::int64_t day = 24 * 60 * 60;
    if (only_if_due) {
        std::lock_guard guard(shared_->lock);
        const ToolRecords records = ToolRecords::load(record_file_);
        if (records.last_release_check && now_seconds() - *records.last_release_check < day) return std::nullopt;
    }
    const std::string& url = sources_.ytdlp_latest_release_api_url;
    std::string words;
    bool ok = true;
    try {
        const std::string latest = release_tag(fetch_small_document(url, sources_.releases.https), "GitHub");
        const fs::path file = tool_folder_ / tool_file_names(ToolId::ytdlp).front();
        const std::optional<std::string> current = tool_version(platform::utf8_from_path(file));
        if (!current) {
            words = "yt-dlp " + latest + " is the latest; the yt-dlp here does not answer.";
        } else if (version_older(*current, latest)) {
            words = "yt-dlp " + latest + " is out; you have " + *current + ".";
        } else {
            words = "yt-dlp " + *current + " is the latest.";
        }
    } catch (...) {
        UpdateFailure failure{std::string(tool_name(ToolId::ytdlp)), UpdateFailureKind::other, "", host_of(url),
                              platform::utf8_from_path(tool_folder_), 0, sources_.releases.https.stall_limit};
        failure = describe_current_exception(failure);
        words = "Could not check for a newer yt-dlp. " + sentence(failure_advice(failure));
        ok = false;
    }
    update_records(shared_, record_file_, [&](ToolRecords& records) {
        const std::int64_t now = now_seconds();
        if (ok) records.last_release_check = now;
        ToolRecord& record = records.tools[std::string(tool_name(ToolId::ytdlp))];
        record.last_check = words;
        record.last_check_ok = ok;
        record.last_check_time = now;
    });
    if (!ok) throw std::runtime_error(words);
    return words;
}

std::optional<std::string> ToolManager::age_warning(const ToolStatus& ytdlp) {
    // 60 days give no warning; 61 give the first, which age_words tells as "2 months".
    if (!ytdlp.age_days || *ytdlp.age_days <= 60) return std::nullopt;
    return named_version(ytdlp.tool, ytdlp.version) + " is " + age_words(*ytdlp.age_days) +
           " old; sites change often. Update now?";
}

std::optional<std::string> ToolManager::deno_warning(const ToolStatus& ytdlp, const ToolStatus& deno) {
    if (!ytdlp.version || !deno.version) return std::nullopt;
    const std::optional<std::string> needed = deno_needed_by(*ytdlp.version);
    if (!needed || !version_older(*deno.version, *needed)) return std::nullopt;
    return "deno " + *deno.version + " is older than the " + *needed + " that yt-dlp " + *ytdlp.version +
           " needs: yt-dlp does not use it, and some sites then offer only a few formats. Update deno?";
}

void ToolManager::note_origin(ToolId tool, ToolOrigin origin) {
    update_records(shared_, record_file_,
                   [&](ToolRecords& records) { records.tools[std::string(tool_name(tool))].origin = origin; });
}

void ToolManager::remove_unfinished() const {
    std::error_code error;
    // Does not create the folder, unlike lock_tool_folder: with no folder there is nothing to
    // clear away. An error counts as no folder.
    if (!fs::is_directory(tool_folder_, error)) return;
    std::unique_ptr<platform::FileLock> folder_lock;
    try {
        folder_lock = platform::FileLock::try_lock(tool_folder_ / "tools.lock");
    } catch (const std::system_error&) {
        return;
    }
    // Another copy of the program is fetching: its files are not leftovers.
    if (!folder_lock) return;
    // Collected first and deleted afterwards, because it is unspecified whether a running
    // directory_iterator notices files removed meanwhile. The folder lock is held to the end of
    // the function, so no fetch that respects it can start a new temporary file in between.
    std::vector<fs::path> leftovers;
    for (const auto& entry : fs::directory_iterator(tool_folder_, error)) {
        if (is_unfinished_fetch_file(platform::utf8_from_path(entry.path().filename()))) leftovers.push_back(entry.path());
    }
    for (const fs::path& leftover : leftovers) {
        std::error_code ignored;
        // A file that cannot be deleted is passed over, and the others still go.
        fs::remove(leftover, ignored);
    }
}

}  // namespace tessary::engine
