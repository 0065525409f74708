#pragma once
// Looking at an address before downloading it: yt-dlp describes what it
// finds there (title, thumbnail address, duration, uploader, whether it is a
// playlist, the heights of its video formats, and what it offers to choose
// from: formats, audio languages, subtitles, chapters) and nothing is saved
// or downloaded. At most one look per tab runs at a time.
#include <chrono>
#include <functional>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cookies/cookie_copy.hpp"
#include "engine/jobs/download_request.hpp"
#include "base/json.hpp"
#include "platform/process.hpp"
#include "platform/run_tool.hpp"

namespace tessary::engine {

// A probe that found nothing it could describe, in the user's words.
class ProbeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ProbeLimits {
    // A probe still running after this long is killed.
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};
    // A tool that prints more than this is killed and its output dropped: a
    // hostile page may make yt-dlp print without end.
    std::size_t max_output_bytes = 16 * 1024 * 1024;
};

// The tabs whose addresses may be probed: those that download with yt-dlp
// (not the image and profile tabs).
bool is_probe_tab(const std::string& tab_id);
// The download queue looks up its entries' titles under ids of its own,
// "queue#<entry id>", so that its probes never replace a tab's.
inline constexpr std::string_view queue_probe_prefix = "queue#";
// The kind of request a probe tab downloads (video for any other id).
DownloadKind probe_kind(const std::string& tab_id);

class Prober {
public:
    // `ytdlp_path` is the tool folder's yt-dlp, as the downloads use it.
    explicit Prober(std::string ytdlp_path, ProbeLimits limits = {}, CookiePlaces cookies = {});

    const CookiePlaces& cookie_places() const { return cookie_places_; }
    // Stops every probe.
    ~Prober();
    Prober(const Prober&) = delete;
    Prober& operator=(const Prober&) = delete;

    // Runs yt-dlp on the request's address for `tab_id` (with a private copy
    // of its cookie file, which yt-dlp rewrites) and returns what it found:
    // {"title", "thumbnail", "duration", "uploader", "is_playlist",
    // "entries", "heights", "items", "items_cut", "formats", "audio_languages",
    // "subtitles", "chapters" and their "..._cut"} (see probe_summary()). Blocks until yt-dlp ends.
    // A probe of the same tab that was running is killed and throws
    // ProbeError. `tab_id` may also be a queue entry's (queue_probe_prefix),
    // described as its request's kind is downloaded. Throws
    // std::invalid_argument for a tab that is not probed
    // or an address that would be read as an option, ProbeError for
    // everything the tool could not describe.
    Json probe(const std::string& tab_id, const DownloadRequest& request);
    // The same from the page's options record (read_request() first).
    Json probe_url(const std::string& tab_id, const std::string& url, const Json& options);

    // What yt-dlp would name the request's file, without downloading it:
    // {"name": the path relative to the save folder, "note": words on what
    // may still change}. A playlist names its first chosen item. Bounded and
    // one per tab like a look, apart from the tab's look: a newer preview of
    // the tab ends the older, which throws ProbeError. Throws
    // std::invalid_argument for a tab that is not probed or a request without
    // a save folder, options::NotText for an option that is no text, and
    // ProbeError for everything the tool could not name, in words.
    Json preview_file_name(const std::string& tab_id, const DownloadRequest& request);

    // Kills every running probe and refuses new ones: the window has closed.
    void stop_all();

private:
    // Why a probe's tool was stopped before its end.
    enum class Stop { none, replaced, timed_out, closing, too_much_output };
    struct Probe;

    // The arguments after the program, given the private cookie file's path
    // ("" when the request has none).
    using ArgumentsFor = std::function<std::vector<std::string>(const std::string& cookie_file)>;

    static void _check_request(const std::string& tab_id, const std::string& url);
    platform::RunResult _run(const std::string& key, const DownloadRequest& request, const ArgumentsFor& arguments);
    platform::LaunchOptions _launch_options(std::vector<std::string> arguments) const;
    std::shared_ptr<Probe> _register(const std::string& tab_id);
    void _stop(const std::shared_ptr<Probe>& probe, Stop reason);
    Stop _finish(const std::string& tab_id, const std::shared_ptr<Probe>& probe);
    std::string _stop_words(Stop reason) const;

    const std::string ytdlp_path_;
    const ProbeLimits limits_;
    const CookiePlaces cookie_places_;

    // Guards running_, closing_ and every Probe's `stop`. Never held while a
    // tool starts or is killed.
    std::mutex mutex_;
    // Tab id (a preview's: preview_key_prefix and the tab id) -> the probe
    // running for it.
    std::map<std::string, std::shared_ptr<Probe>> running_;
    bool closing_ = false;
};

// What the page is told about yt-dlp's description of an address
// (--dump-single-json): texts bounded in length, "duration" in seconds or
// null, "entries" the playlist's count or null, "heights" the distinct
// heights of the video formats, highest first, "items" a playlist's entries
// as [{"index" (from 1, as --playlist-items counts), "title" (cut at 300
// bytes) or null, "duration" in seconds or null}], the first 20,000 of them
// ([] for a single video), and "items_cut" whether there were more.
// What the source offers to choose from, each list bounded with a
// "<list>_cut" saying whether it was cut, members of the wrong type left out:
// "formats" [{"height", "frame_rate" or null, "codec" ("avc", "vp9", "av1",
// "hevc", another by name, or null), "hdr", "size" in bytes or null}],
// "audio_languages" [{"code", "name" or null, "original", "codecs",
// "bitrates" in kbit/s}], "subtitles" {"author": [{"code", "name" or null}],
// "automatic": [...]}, "chapters" [{"title", "start", "end" or null}].
Json probe_summary(const Json& info);

// What yt-dlp's answers hold, for whoever runs it for a description (the
// look, a followed source's check). Its description is the last line of its
// output that starts an object (empty when none does); its last "ERROR: "
// line, without that prefix and bounded; and the words for a description
// that is missing, from that error: those of a failure the download would
// word for the user, else "No media found at this address".
std::string_view description_line(std::string_view output);
std::string last_error(std::string_view output);
std::string nothing_found_words(const std::string& error);

}  // namespace tessary::engine
