#pragma once
// Replaces yt-dlp and gallery-dl in the tool folder with their latest
// releases, checked before they replace anything, telling every stage in the
// log.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "engine/tools/tool_versions.hpp"
#include "engine/tools/update_failure.hpp"
#include "platform/background_tasks.hpp"
#include "platform/https.hpp"

namespace tessary::engine {

struct ReleaseFile;

// The folder of yt-dlp's latest release: its program and SHA2-256SUMS lie in it.
inline constexpr const char* YTDLP_LATEST_RELEASE_URL =
    "https://github.com/yt-dlp/yt-dlp/releases/latest/download/";
// gallery-dl publishes its programs on Codeberg: this answers with the latest
// release as JSON, whose "tag_name" names its folder under
// GALLERYDL_RELEASE_DOWNLOAD_URL.
inline constexpr const char* GALLERYDL_LATEST_RELEASE_URL =
    "https://codeberg.org/api/v1/repos/mikf/gallery-dl/releases/latest";
inline constexpr const char* GALLERYDL_RELEASE_DOWNLOAD_URL =
    "https://codeberg.org/mikf/gallery-dl/releases/download/";

// Where the releases come from and how they are fetched; tests give their own.
struct ReleaseSources {
    std::string ytdlp_release_url = YTDLP_LATEST_RELEASE_URL;
    std::string gallerydl_latest_release_url = GALLERYDL_LATEST_RELEASE_URL;
    std::string gallerydl_release_download_url = GALLERYDL_RELEASE_DOWNLOAD_URL;
    platform::HttpsOptions https;
};

// How a background update ended, for the page.
struct UpdateResult {
    bool ok = false;
    // "ok", "error" or "cancelled".
    std::string state = "error";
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

    // The full paths of the two tools in the tool folder.
    Updater(std::string ytdlp_path, std::string gallerydl_path);
    Updater(std::string ytdlp_path, std::string gallerydl_path, ReleaseSources sources);

    // Downloads the latest yt-dlp to "<path>.tmp", checks it against the
    // release's SHA2-256SUMS and for this system's program format, and
    // renames it over the tool. Every failure is told through `log` as
    // "ERROR: yt-dlp Update/Download failed.\nDetails: {e}\n" and leaves the
    // old tool in place. Returns nullopt on success, else the failure's
    // words (those after "Details: "). Throws only what `log` throws while
    // sending the start banner or that failure message.
    std::optional<std::string> run_update(const LogCallback& log);

    // The same for gallery-dl, from Codeberg (no checksums are published).
    std::optional<std::string> update_gallery_dl(const LogCallback& log);

    // Runs run_update and then update_gallery_dl on a background thread of
    // their own and returns at once; the gallery-dl update is skipped when
    // `log` failed outside run_update's guard. At the end the tools are
    // asked their versions and `finished` (when given) gets the result;
    // what it throws is dropped. A request while an update runs starts
    // nothing, logs one line saying so and finishes nothing.
    void start_update_in_background(LogCallback log, FinishedCallback finished = {});

    // Removes the "<path>.tmp" downloads of both tools that an update left
    // behind when the program ended in the middle of it (the tools themselves
    // are always whole: a checked download replaces one only by a rename).
    // For the start, before any update; only the copy of the program that
    // keeps the history should call it, since another copy's update may be
    // writing there. A file that cannot be removed is left.
    void remove_unfinished_updates() const;

    // Ends the background update at once: its running download stops, the
    // tool it was replacing stays as it was, its temporary file is removed,
    // the log gets "Update cancelled: <tool> was left as it was." and the
    // update finishes in the state "cancelled". Nothing when none runs.
    void cancel_update();

private:
    struct ToolTexts;
    // How both updates went: the tools updated, the failures (a cancelled
    // one last), and why the update stopped when the log failed.
    struct Outcome {
        std::vector<std::string> updated;
        std::vector<UpdateFailure> failures;
        std::optional<std::string> stopped;
    };

    std::optional<UpdateFailure> _update_tool(const ToolTexts& texts, const std::string& tool_path,
                                              const std::string& source_url, ReleaseFile (Updater::*locate)(),
                                              const LogCallback& log);
    std::optional<UpdateFailure> _update_ytdlp(const LogCallback& log);
    std::optional<UpdateFailure> _update_gallerydl(const LogCallback& log);
    ReleaseFile _locate_ytdlp_release();
    Outcome _update_both(const LogCallback& log);
    // The result of an update that ended in `outcome`, with the versions the
    // tools give now.
    UpdateResult _result(const Outcome& outcome) const;
    ReleaseFile _locate_gallerydl_release();
    bool _cancelled() const;

    std::string ytdlp_path_;
    std::string gallerydl_path_;
    ReleaseSources sources_;
    // What this object, its copies and the update thread share about the
    // background update; the thread works on a copy of this object and may
    // outlive it.
    struct BackgroundRun {
        std::mutex lock;  // guards both members below
        bool running = false;
        std::shared_ptr<platform::HttpsCancel> cancel;  // the running update's
    };
    std::shared_ptr<BackgroundRun> run_;
    // The update thread; copies of this object share it.
    platform::BackgroundTasks background_;
};

}  // namespace tessary::engine
