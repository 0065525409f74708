#pragma once
// The newest items of a followed source, as its tool lists them without
// downloading anything, bounded in count, time and output: yt-dlp's flat
// description of a channel, a playlist or a feed (--dump-single-json
// --flat-playlist --playlist-end N), gallery-dl's description of a gallery
// or a profile (--dump-json --range 1-N).
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "engine/jobs/download_request.hpp"
#include "platform/run_tool.hpp"

namespace tessary::engine {

// A source that could not be listed, in the user's words.
class ListingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ListedItem {
    // What the item is known by from one check to the next: its address
    // where the listing gives one (a feed's and a page's items are numbered
    // by place, which changes as items are added), else its id.
    std::string key;
    std::string address;  // what is downloaded
    std::string title;    // may be empty
};

struct SourceListing {
    std::string title;      // the source's, may be empty
    std::string thumbnail;  // an address, may be empty
    std::vector<ListedItem> items;  // as the source lists them: newest first on the sites that follow
    std::size_t passed_over = 0;    // entries without an address or id, or sources within the source
    // gallery-dl: the galleries inside the source that it names rather than
    // lists (a profile's posts page), for list_source to list in turn.
    std::vector<std::string> galleries;
};

// The programs that list, one for each kind of source.
struct ListingTools {
    std::string ytdlp_path;
    std::string gallerydl_path;
};

struct ListingLimits {
    std::chrono::milliseconds timeout{std::chrono::minutes(2)};
    std::size_t max_output_bytes = 64u << 20;
};

// Reads yt-dlp's flat description of a playlist, keeping at most
// `max_items` items. Throws ListingError for a description that is no
// playlist ("a single video").
SourceListing read_listing(const Json& description, std::size_t max_items);

// Reads gallery-dl's --dump-json messages, keeping at most `max_items`
// files. Throws ListingError for a single file ("download it instead") and
// for a source of which gallery-dl reported only an error.
SourceListing read_gallery_listing(const Json& messages, std::size_t max_items);

// Runs the tool of `tab_kind` (gallery-dl for the Images and Profile tabs,
// yt-dlp for the others) for the first `max_items` items of `address`.
// Throws ListingError in the user's words when the tool could not be
// started, was stopped (timeout, too much output, `cancel`), or described
// nothing.
SourceListing list_source(const ListingTools& tools, DownloadKind tab_kind, const std::string& address,
                          std::size_t max_items, const ListingLimits& limits, platform::RunCancel* cancel);

}  // namespace tessary::engine
