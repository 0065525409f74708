#include "engine/subscriptions/source_listing.hpp"

#include <filesystem>
#include <optional>
#include <unordered_set>

#include "base/utf8.hpp"
#include "engine/jobs/download_request.hpp"
#include "engine/jobs/prober.hpp"
#include "engine/tools/tool_launch.hpp"
#include "platform/utf8_path.hpp"

namespace tessary::engine {
namespace {

constexpr std::size_t max_title_bytes = 300;

// gallery-dl's --dump-json messages: [2, record] opens a directory, [3,
// address, record] is a file, [6, address, record] a gallery inside the
// source that it names without listing.
constexpr int gallery_directory = 2;
constexpr int gallery_file = 3;
constexpr int gallery_inside = 6;
constexpr int gallerydl_unsupported_address = 64;
// A web page of pictures that no extractor of a site takes is read by
// gallery-dl's generic one, as yt-dlp reads a page of <video> elements.
// Only the listing needs it: each file found is downloaded by its own
// address, which gallery-dl takes as a direct link.
const char* const generic_pages_too = "extractor.generic.enabled=true";
constexpr std::size_t max_galleries_named = 20;
// Galleries inside a profile that a check lists, each one run of gallery-dl.
constexpr std::size_t max_galleries_listed = 3;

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

// A gallery's title, or a profile's user name; may be empty.
std::string gallery_title(const Json& directory) {
    for (const char* key : {"title", "username", "user", "author"})
        if (std::string title = text_field(directory, key); !title.empty())
            return utf8::bounded(utf8::sanitize(title), max_title_bytes);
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

SourceListing read_gallery_listing(const Json& messages, std::size_t max_items) {
    if (!messages.is_array()) throw ListingError("gallery-dl described no source at this address.");
    SourceListing listing;
    std::string error;
    std::unordered_set<std::string> listed;
    for (const Json& message : messages) {
        if (!message.is_array() || message.empty()) continue;
        if (message[0].is_string()) {  // [exception name, its words]
            error = message.size() > 1 && message[1].is_string() ? message[1].get<std::string>() : "";
            continue;
        }
        if (!message[0].is_number_integer()) continue;
        const int type = message[0].get<int>();
        const Json record = message.back().is_object() ? message.back() : Json::object();
        if (text_field(record, "category") == "directlink")
            throw ListingError("This address is a single file, not a gallery or a profile: download it instead.");
        if (type == gallery_directory) {
            if (listing.title.empty()) listing.title = gallery_title(record);
            continue;
        }
        const std::string address = message.size() > 1 && message[1].is_string() ? message[1].get<std::string>() : "";
        if (type == gallery_inside) {
            if (is_web_address(address) && listing.galleries.size() < max_galleries_named)
                listing.galleries.push_back(utf8::sanitize(address));
            else ++listing.passed_over;
            continue;
        }
        if (type != gallery_file) continue;
        // "ytdl:" and "text:" addresses are for other programs, which the
        // Images tab's download does not run.
        if (!is_web_address(address)) {
            ++listing.passed_over;
            continue;
        }
        if (listing.items.size() == max_items) break;
        ListedItem item;
        item.address = utf8::sanitize(address);
        item.key = item.address.substr(0, item.address.find_first_of("?#"));
        if (!listed.insert(item.key).second) continue;
        item.title = utf8::bounded(utf8::sanitize(text_field(record, "filename")), max_title_bytes);
        listing.items.push_back(std::move(item));
    }
    if (listing.items.empty() && listing.galleries.empty() && !error.empty())
        throw ListingError(nothing_found_words(utf8::bounded(utf8::sanitize(error), 300)));
    return listing;
}

namespace {

struct Program {
    const char* name;
    const std::string& path;
};

// Runs a listing tool, or throws ListingError for a run that gave no answer.
platform::RunResult run_listing(const Program& program, std::vector<std::string> arguments,
                                const ListingLimits& limits, platform::RunCancel* cancel) {
    platform::LaunchOptions launch;
    launch.argv = {program.path};
    launch.argv.insert(launch.argv.end(), arguments.begin(), arguments.end());
    launch.environment = tool_environment(program.path);
    launch.hide_console_window = true;
    platform::RunOptions options;
    options.timeout = limits.timeout;
    options.max_output = limits.max_output_bytes;
    options.cancel = cancel;
    const platform::RunResult run = platform::run_tool(launch, options);
    const std::string name = program.name;
    if (run.start == platform::RunStart::failed) {
        std::error_code error;
        if (!std::filesystem::exists(platform::path_from_utf8(program.path), error))
            throw ListingError(name + " is not installed yet. Get tools, under the header, installs it.");
        throw ListingError(name + " could not be started: " + run.start_error);
    }
    if (run.cancelled || run.start == platform::RunStart::cancelled) throw ListingError("The check was stopped.");
    if (run.timed_out) throw ListingError(name + " took too long to list the source.");
    if (run.output_cut) throw ListingError(name + "'s listing of the source was too long to read.");
    return run;
}

SourceListing list_with_ytdlp(const std::string& ytdlp_path, const std::string& address, std::size_t max_items,
                              const ListingLimits& limits, platform::RunCancel* cancel) {
    const platform::RunResult run =
        run_listing({"yt-dlp", ytdlp_path},
                    {"--dump-single-json", "--flat-playlist", "--no-warnings", "--playlist-end",
                     std::to_string(max_items), address},
                    limits, cancel);
    const std::string_view line = description_line(run.output);
    if (line.empty()) throw ListingError(nothing_found_words(last_error(run.output)));
    try {
        return read_listing(parse_outside_json(utf8::sanitize(line)), max_items);
    } catch (const JsonInputError& e) {
        throw ListingError("yt-dlp's listing could not be read (" + std::string(e.what()) + ").");
    }
}

// gallery-dl prints its description as an indented array, from a line "["
// to a line "]" (each line may end in "\r\n" on Windows), after any lines
// it logged while it read the source.
std::string_view gallery_description(std::string_view output) {
    std::optional<std::size_t> start;
    std::optional<std::size_t> end;
    for (std::size_t at = 0; at < output.size();) {
        std::size_t line_end = output.find('\n', at);
        if (line_end == std::string_view::npos) line_end = output.size();
        std::string_view line = output.substr(at, line_end - at);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line == "[" && !start) start = at;
        if (line == "]" && start) end = at + 1;
        at = line_end + 1;
    }
    if (!start || !end) return {};
    return output.substr(*start, *end - *start);
}

SourceListing list_one_gallery(const std::string& gallerydl_path, const std::string& address, std::size_t max_items,
                               const ListingLimits& limits, platform::RunCancel* cancel) {
    const platform::RunResult run =
        run_listing({"gallery-dl", gallerydl_path},
                    {"--dump-json", "-o", generic_pages_too, "--range", "1-" + std::to_string(max_items), address},
                    limits, cancel);
    const std::string_view text = gallery_description(run.output);
    if (text.empty()) {
        // Its exit status says what it found: 64 is "no extractor for this address".
        if (run.exit_status == gallerydl_unsupported_address)
            throw ListingError("gallery-dl does not know this address as a gallery or a profile.");
        throw ListingError("gallery-dl listed nothing at this address (exit status " +
                           std::to_string(run.exit_status) + ").");
    }
    try {
        return read_gallery_listing(parse_outside_json(utf8::sanitize(text)), max_items);
    } catch (const JsonInputError& e) {
        throw ListingError("gallery-dl's listing could not be read (" + std::string(e.what()) + ").");
    }
}

// A profile that gallery-dl describes as the galleries it holds (its posts,
// its stories) is listed one level further down, a few galleries at most.
SourceListing list_with_gallerydl(const std::string& gallerydl_path, const std::string& address,
                                  std::size_t max_items, const ListingLimits& limits, platform::RunCancel* cancel) {
    SourceListing listing = list_one_gallery(gallerydl_path, address, max_items, limits, cancel);
    const std::vector<std::string> galleries = std::move(listing.galleries);
    listing.galleries.clear();
    if (!listing.items.empty()) {
        listing.passed_over += galleries.size();
        return listing;
    }
    for (std::size_t i = 0; i < galleries.size() && i < max_galleries_listed; ++i) {
        if (listing.items.size() >= max_items) break;
        SourceListing inside =
            list_one_gallery(gallerydl_path, galleries[i], max_items - listing.items.size(), limits, cancel);
        for (ListedItem& item : inside.items) listing.items.push_back(std::move(item));
        listing.passed_over += inside.passed_over + inside.galleries.size();
    }
    return listing;
}

}  // namespace

SourceListing list_source(const ListingTools& tools, DownloadKind tab_kind, const std::string& address,
                          std::size_t max_items, const ListingLimits& limits, platform::RunCancel* cancel) {
    check_not_an_option(address);
    switch (tab_kind) {
    case DownloadKind::image:
    case DownloadKind::profile: return list_with_gallerydl(tools.gallerydl_path, address, max_items, limits, cancel);
    case DownloadKind::video:
    case DownloadKind::audio:
    case DownloadKind::video_playlist:
    case DownloadKind::audio_playlist: break;
    }
    return list_with_ytdlp(tools.ytdlp_path, address, max_items, limits, cancel);
}

}  // namespace tessary::engine
