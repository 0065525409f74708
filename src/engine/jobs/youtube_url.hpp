#pragma once
// Cleaning YouTube addresses before a single-item download.
#include <string>

namespace tessary::engine::utils {

// Strips a YouTube watch URL down to its video id and other YouTube URLs of
// their query and fragment; leaves everything else unchanged. Throws
// std::invalid_argument when an http(s) URL cannot be split.
std::string clean_youtube_url(const std::string& url);

}  // namespace tessary::engine::utils
