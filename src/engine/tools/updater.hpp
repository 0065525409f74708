#pragma once
// "Update tools": replaces yt-dlp and gallery-dl with their latest releases
// through the tool manager, the one way a tool is put in place, and tells
// every stage in the log in its own words.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "engine/tools/tool_manager.hpp"
#include "engine/tools/tool_versions.hpp"
#include "engine/tools/update_failure.hpp"
#include "platform/background_tasks.hpp"
#include "platform/https.hpp"

namespace tessary::engine {

// How a background update ended, for the page.
struct UpdateResult {
    bool ok = false;
    RunEnd state = RunEnd::error;
    // "yt-dlp 2026.12.01 and gallery-dl 1.31.12 are current"; what failed
    // and what to do ("yt-dlp was not updated. Could not reach github.com:
    // check your connection and try again."); or "Update cancelled. ...".
    std::string words;
    ToolVersions versions;

    // {"ok", "state", "words", "versions"}
    Json to_json() const;
};

class Updater {
public:
    using LogCallback = std::function<void(const std::string&)>;
    using FinishedCallback = std::function<void(const UpdateResult&)>;

    // Installs through `tools`, which must outlive every update started here.
    explicit Updater(ToolManager& tools);

    // Installs the latest stable yt-dlp through the tool manager (its
    // checks, its "<file>.previous", its lock and its replace), telling each
    // stage through `log`. Every failure is told as
    // "ERROR: yt-dlp Update/Download failed.\nDetails: {e}\n" and leaves the
    // old tool in place. Returns nullopt on success, else the failure's
    // words (those after "Details: "); the words of the refusal when the
    // tools are busy. Throws only what `log` throws while sending the start
    // banner or that failure message.
    std::optional<std::string> run_update(const LogCallback& log);

    // The same for gallery-dl, from Codeberg (no checksums are published).
    std::optional<std::string> update_gallery_dl(const LogCallback& log);

    // Runs both updates, yt-dlp first, on a background thread of their own
    // and returns at once; the gallery-dl update is skipped when `log`
    // failed outside the guard. The tool folder is taken before this
    // returns and held to the end. At the end the tools are asked their
    // versions and `finished` (when given) gets the result; what it throws
    // is dropped. A request while this Updater's update runs starts
    // nothing, logs one line saying so and finishes nothing; one while the
    // Tools panel (or another copy of the program) is installing logs that
    // the tools are busy and finishes "error" in those words.
    void start_update_in_background(LogCallback log, FinishedCallback finished = {});

    // Removes the "<path>.tmp" downloads that updates of earlier versions of
    // the program left behind. For the start, by the copy of the program
    // that keeps the history. A file that cannot be removed is left.
    void remove_unfinished_updates() const;

    // Ends the background update at once: its running download stops, the
    // tool it was replacing stays as it was, its temporary file is removed,
    // the log gets "Update cancelled: <tool> was left as it was." and the
    // update finishes in the state "cancelled". Nothing when none runs.
    void cancel_update();

private:
    // How both updates went: the tools updated, the failures (a cancelled
    // one last), and why the update stopped when the log failed.
    struct Outcome {
        std::vector<std::string> updated;
        std::vector<UpdateFailure> failures;
        std::optional<std::string> stopped;
    };

    static Outcome _update(ToolManager::Run& run, const std::vector<ToolId>& tools, const LogCallback& log);
    std::optional<std::string> _update_now(ToolId tool, const LogCallback& log);
    static UpdateResult _result(const Outcome& outcome, const ToolVersions& versions);

    ToolManager& tools_;
    // What this object and the update thread share about the background
    // update; the thread may outlive this object.
    struct BackgroundRun {
        std::mutex lock;  // guards both members below
        bool running = false;
        std::weak_ptr<ToolManager::Run> run;  // the running update's
    };
    std::shared_ptr<BackgroundRun> run_;
    platform::BackgroundTasks background_;
};

}  // namespace tessary::engine
