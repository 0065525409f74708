#pragma once
// Replaces yt-dlp and gallery-dl in the tool folder with their latest
// releases, checked before they replace anything, telling every stage in the
// log.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/json.hpp"
#include "engine/tool_versions.hpp"
#include "platform/background_tasks.hpp"
#include "platform/https.hpp"

namespace tessary::engine {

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
    // "yt-dlp 2026.12.01 and gallery-dl 1.31.12 are current", or what failed
    // in the failure's own words.
    std::string words;
    ToolVersions versions;

    // {"ok", "words", "versions"}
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

private:
    struct ToolTexts;
    struct ReleaseFile;

    std::optional<std::string> _update_tool(const ToolTexts& texts, const std::string& tool_path, ReleaseFile (Updater::*locate)(),
                      const LogCallback& log);
    ReleaseFile _locate_ytdlp_release();
    // Both updates, one after the other; the failures in words ("yt-dlp
    // could not be updated: ..."), none when both succeeded.
    std::vector<std::string> _update_both(const LogCallback& log);
    // The result of an update that failed in `failures` (none: it succeeded),
    // with the versions the tools give now.
    UpdateResult _result(const std::vector<std::string>& failures) const;
    ReleaseFile _locate_gallerydl_release();

    std::string ytdlp_path_;
    std::string gallerydl_path_;
    ReleaseSources sources_;
    // Set while a background update runs. Shared with the update thread,
    // which works on a copy of this object and may outlive it.
    std::shared_ptr<std::atomic<bool>> update_running_;
    // The update thread; copies of this object share it.
    platform::BackgroundTasks background_;
};

}  // namespace tessary::engine
