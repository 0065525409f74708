#pragma once
// The four tools the program runs: yt-dlp and gallery-dl, which download;
// ffmpeg (with ffprobe), which merges and converts; deno, the JavaScript
// runtime yt-dlp needs for some sites. For each it knows its file in the tool
// folder, its version, where it came from and where its releases are, and it
// fetches, updates and goes back, each install all or nothing:
//   download to a temporary file in the tool folder -> check its SHA-256
//   against the release's list -> take the program out of the archive (ffmpeg,
//   deno) -> check it is a program of this system -> run it with --version
//   (ffmpeg: -version) from its temporary place, with a time and output bound
//   -> keep the tool that was there as "<file>.previous" -> rename into place.
// A failure at any step leaves the tool that was there and says why in words.
//
// It is the one way a tool is put in place: the Tools panel, the first start
// and "Update tools" (Updater, which keeps its own log messages) all install
// through a Run, which has the tool folder to itself.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "engine/tools/tool_catalogue.hpp"
#include "engine/tools/tool_records.hpp"
#include "engine/tools/update_failure.hpp"
#include "platform/background_tasks.hpp"
#include "platform/https.hpp"

namespace tessary::engine {

// Which yt-dlp releases to follow. A setting: "stable" (the default) or
// "nightly".
enum class Channel { stable, nightly };
std::optional<Channel> channel_from_name(std::string_view name);

// How far one tool's install is.
enum class ToolStage { downloading, checking, done, failed, cancelled };
// "downloading", "checking", "done", "failed", "cancelled": the page's words.
std::string_view stage_word(ToolStage stage);

// How a run of installs (a fetch, "Update tools") ended.
enum class RunEnd { ok, error, cancelled };
// "ok", "error", "cancelled": the page's words.
std::string_view end_word(RunEnd end);

// An age in the words of age_warning, in whole units passed: "45 days",
// "11 months", "3 years" ("1 day", "1 month", "1 year").
std::string age_words(int days);

// What the Tools panel shows of one tool.
struct ToolStatus {
    ToolId tool = ToolId::ytdlp;
    bool present = false;                // its file is in the tool folder
    std::optional<std::string> version;  // what it says; none when missing or it does not run
    // Days since its release: from the date in its version ("2026.12.01",
    // ffmpeg's "...-20261201"), else since the file's modification time.
    std::optional<int> age_days;
    ToolOrigin origin = ToolOrigin::unknown;  // unknown too when missing
    // The words of the last install, update, go-back or check of this tool
    // ("" when none), and whether it went well.
    std::string last_check;
    bool last_check_ok = true;
    bool can_go_back = false;  // "<file>.previous" is there

    // {"tool", "present", "version", "age_days", "origin", "last_check",
    //  "last_check_ok", "can_go_back"}
    Json to_json() const;
};

// How far a running fetch is, for one tool's progress bar.
struct ToolProgress {
    ToolId tool = ToolId::ytdlp;
    ToolStage stage = ToolStage::downloading;
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;  // the announced size, when known
    double bytes_per_second = 0;
    std::string words;  // for "done" and "failed": what happened, in words

    // {"tool", "stage", "received", "total", "speed", "words"}
    Json to_json() const;
};

// How a background fetch of one or more tools ended.
struct ToolsResult {
    RunEnd state = RunEnd::error;
    // One sentence per tool: "ffmpeg N-118000-g1234567-20261201 is installed.
    // deno was not installed: the download does not match its SHA-256
    // checksum; try again later."
    std::string words;
    std::vector<ToolStatus> tools;  // every tool's status afterwards

    // {"state", "words", "tools": [ToolStatus...]}
    Json to_json() const;
};

// How the install of one tool ended.
struct ToolOutcome {
    ToolId tool = ToolId::ytdlp;
    ToolStage stage = ToolStage::failed;  // done, failed or cancelled
    // The page's sentence: "yt-dlp 2026.12.01 is installed.", "yt-dlp was not
    // updated. ... The yt-dlp you had is still in use."
    std::string words;
    std::optional<UpdateFailure> failure;  // for "failed" and "cancelled"
};

class ToolManager {
public:
    struct Callbacks {
        std::function<void(const ToolProgress&)> progress;  // often; may be dropped by the page
        std::function<void(const ToolsResult&)> finished;   // once per fetch
    };

    // `tool_folder` holds the tools; `record_file` keeps each tool's origin
    // and last check between runs (a JSON file the class alone writes).
    ToolManager(std::filesystem::path tool_folder, std::filesystem::path record_file, ToolSources sources = {});

    // What a Run tells while it installs, on its own thread. What `starting`
    // or `finished` throw ends the Run's install there and leaves it; what
    // `downloading` or `downloaded` throw fails that tool's install with
    // those words (the tool stays as it was); what `progress` throws is
    // dropped.
    struct Steps {
        std::function<void(ToolId)> starting;            // before anything of the tool
        std::function<void(ToolId)> downloading;         // before its release is asked for
        std::function<void(ToolId)> downloaded;          // its release file is whole, not yet checked
        std::function<void(const ToolOutcome&)> finished;
        std::function<void(const ToolProgress&)> progress;
    };

    // The tool folder to oneself, for installs: while a Run lives no other
    // Run, fetch or go-back of this ToolManager, nor of another copy of the
    // program (a lock file), changes a tool. It holds copies of all it needs
    // and may outlive its ToolManager.
    class Run {
    public:
        ~Run();
        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;

        // Installs `tools` one after the other on this thread (yt-dlp from
        // `channel`), each all or nothing, recording each outcome. Stops
        // after a cancelled one (a cancel between two tools gives the next
        // a cancelled outcome without beginning it): the outcomes of the
        // tools it reached.
        std::vector<ToolOutcome> install(const std::vector<ToolId>& tools, Channel channel, const Steps& steps);

        // Ends the running download at once and what is still to come; the
        // tool being installed stays as it was.
        void cancel();

    private:
        friend class ToolManager;
        struct Parts;
        explicit Run(std::unique_ptr<Parts> parts);
        ToolOutcome _install(ToolId tool, Channel channel, const Steps& steps);
        std::unique_ptr<Parts> parts_;
    };

    // Takes the tool folder for a Run. Throws std::runtime_error ("The tools
    // are busy: ...") when a fetch, a go-back or another Run has it.
    std::unique_ptr<Run> begin_run();

    // The full path of the tool's main file in the tool folder.
    std::filesystem::path tool_path(ToolId tool) const;

    // Every tool's status, asking each its version (up to a few seconds each).
    std::vector<ToolStatus> status();

    // The tools with no file in the tool folder, cheaply (no tool is run).
    std::vector<ToolId> missing_tools() const;

    // Fetches and installs `tools` (each from its latest release; yt-dlp from
    // `channel`) one after the other on a background thread and returns at
    // once. yt-dlp and gallery-dl are replaced even when present (an update);
    // ffmpeg and deno likewise. Throws std::runtime_error ("The tools are
    // busy: ...") when a fetch or a go-back runs already.
    void start_install(std::vector<ToolId> tools, Channel channel, Callbacks callbacks);

    // Ends the running fetch: its download stops, its temporary files go, the
    // tool being installed stays as it was, and it finishes "cancelled".
    // Nothing when none runs.
    void cancel();

    // Puts "<file>.previous" back in place of the tool (ffmpeg: ffprobe too)
    // in one rename and returns the words the page shows: "yt-dlp is
    // 2026.11.01 again." Throws std::runtime_error in words when there is no
    // previous version or a fetch runs.
    std::string go_back(ToolId tool);

    // Asks the release host for the latest stable yt-dlp and compares it with
    // the one in use: "yt-dlp 2026.12.10 is out; you have 2026.12.01." or
    // "yt-dlp 2026.12.01 is the latest." Records when it asked. With
    // `only_if_due`, asks only when the last check is a day old or more and
    // returns nullopt otherwise. Throws std::runtime_error in words when the
    // host cannot be reached.
    std::optional<std::string> check_for_update(bool only_if_due);

    // The warning the panel shows when the yt-dlp in use is more than 60 days
    // old: "yt-dlp 2023.03.04 is 3 years old; sites change often. Update
    // now?"; nullopt when it is younger or its age is unknown.
    static std::optional<std::string> age_warning(const ToolStatus& ytdlp);

    // The warning the panel shows when deno is older than the yt-dlp in use
    // accepts (deno_needed_by): "deno 2.1.4 is older than the 2.3.0 that
    // yt-dlp 2026.07.01 needs: ... Update deno?"; nullopt when it is new
    // enough or either version is unknown.
    static std::optional<std::string> deno_warning(const ToolStatus& ytdlp, const ToolStatus& deno);

    // Records a tool's origin ("bundled", "debian") when another part of the
    // program put it there: the first start's copy.
    void note_origin(ToolId tool, ToolOrigin origin);

    // Removes the temporary files a fetch left when the program ended in the
    // middle of it. For the start, by the copy of the program that keeps the
    // history.
    void remove_unfinished() const;

private:
    std::filesystem::path tool_folder_;
    std::filesystem::path record_file_;
    ToolSources sources_;
    // What the caller's threads and the fetch thread share; the thread holds
    // it by shared_ptr and may outlive this object.
    struct Shared;
    std::shared_ptr<Shared> shared_;
    platform::BackgroundTasks background_;
};

}  // namespace tessary::engine
