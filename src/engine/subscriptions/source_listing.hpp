#pragma once
// The newest items of a followed source, as yt-dlp lists them without
// downloading anything (its flat description, --dump-single-json
// --flat-playlist), bounded in count, time and output.
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.hpp"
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
};

struct ListingLimits {
    std::chrono::milliseconds timeout{std::chrono::minutes(2)};
    std::size_t max_output_bytes = 64u << 20;
};

// Reads yt-dlp's flat description of a playlist, keeping at most
// `max_items` items. Throws ListingError for a description that is no
// playlist ("a single video").
SourceListing read_listing(const Json& description, std::size_t max_items);

// Runs yt-dlp for the first `max_items` items of `address`. Throws
// ListingError in the user's words when the tool could not be started, was
// stopped (timeout, too much output, `cancel`), or described nothing.
SourceListing list_source(const std::string& ytdlp_path, const std::string& address, std::size_t max_items,
                          const ListingLimits& limits, platform::RunCancel* cancel);

}  // namespace tessary::engine
