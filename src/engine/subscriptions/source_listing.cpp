#include "engine/subscriptions/source_listing.hpp"

#include <filesystem>

#include "base/utf8.hpp"
#include "engine/jobs/download_request.hpp"
#include "engine/jobs/prober.hpp"
#include "engine/tools/tool_launch.hpp"
#include "platform/utf8_path.hpp"

namespace tessary::engine {
namespace {

constexpr std::size_t max_title_bytes = 300;

std::string text_field(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

bool is_web_address(const std::string& text) {
    return (text.starts_with("http://") || text.starts_with("https://")) && text.size() <= max_address_bytes;
}

// A source inside the source (a channel's "Videos" and "Shorts" pages, a
// playlist in a list of playlists): downloading it as one item would take
// all of it, so it is passed over.
bool is_nested_source(const Json& entry) {
    const std::string type = text_field(entry, "_type");
    const std::string extractor = text_field(entry, "ie_key");
    return type == "playlist" || extractor.ends_with("Tab") || extractor.ends_with("Playlist");
}

// The item's address: its own, its page's, or a YouTube video's from its id.
std::string address_of(const Json& entry) {
    for (const char* key : {"url", "webpage_url"})
        if (std::string address = text_field(entry, key); is_web_address(address)) return address;
    const std::string id = text_field(entry, "id");
    if (text_field(entry, "ie_key") == "Youtube" && !id.empty() && id.size() < 64)
        return "https://www.youtube.com/watch?v=" + id;
    return "";
}

}  // namespace

SourceListing read_listing(const Json& description, std::size_t max_items) {
    if (!description.is_object()) throw ListingError("yt-dlp described no source at this address.");
    const auto entries = description.find("entries");
    if (text_field(description, "_type") != "playlist" || entries == description.end() || !entries->is_array())
        throw ListingError("This address is a single item, not a channel, a playlist or a feed: download it instead.");
    SourceListing listing;
    listing.title = utf8::bounded(utf8::sanitize(text_field(description, "title")), max_title_bytes);
    if (std::string thumbnail = text_field(description, "thumbnail"); is_web_address(thumbnail))
        listing.thumbnail = thumbnail;
    for (const Json& entry : *entries) {
        if (listing.items.size() == max_items) break;
        if (!entry.is_object() || is_nested_source(entry)) {
            ++listing.passed_over;
            continue;
        }
        ListedItem item;
        item.address = address_of(entry);
        if (item.address.empty()) {
            ++listing.passed_over;
            continue;
        }
        item.key = utf8::sanitize(item.address);
        item.title = utf8::bounded(utf8::sanitize(text_field(entry, "title")), max_title_bytes);
        listing.items.push_back(std::move(item));
    }
    return listing;
}

SourceListing list_source(const std::string& ytdlp_path, const std::string& address, std::size_t max_items,
                          const ListingLimits& limits, platform::RunCancel* cancel) {
    check_not_an_option(address);
    platform::LaunchOptions launch;
    launch.argv = {ytdlp_path, "--dump-single-json", "--flat-playlist", "--no-warnings", "--playlist-end",
                   std::to_string(max_items), address};
    launch.environment = tool_environment(ytdlp_path);
    launch.hide_console_window = true;
    platform::RunOptions options;
    options.timeout = limits.timeout;
    options.max_output = limits.max_output_bytes;
    options.cancel = cancel;
    const platform::RunResult run = platform::run_tool(launch, options);
    if (run.start == platform::RunStart::failed) {
        std::error_code error;
        if (!std::filesystem::exists(platform::path_from_utf8(ytdlp_path), error))
            throw ListingError("yt-dlp is not installed yet. Get tools, under the header, installs it.");
        throw ListingError("yt-dlp could not be started: " + run.start_error);
    }
    if (run.cancelled || run.start == platform::RunStart::cancelled) throw ListingError("The check was stopped.");
    if (run.timed_out) throw ListingError("yt-dlp took too long to list the source.");
    if (run.output_cut) throw ListingError("yt-dlp's listing of the source was too long to read.");
    const std::string_view line = description_line(run.output);
    if (line.empty()) throw ListingError(nothing_found_words(last_error(run.output)));
    try {
        return read_listing(parse_outside_json(utf8::sanitize(line)), max_items);
    } catch (const JsonInputError& e) {
        throw ListingError("yt-dlp's listing could not be read (" + std::string(e.what()) + ").");
    }
}

}  // namespace tessary::engine
