#pragma once
// Cleaning YouTube addresses before a single-item download.
#include <string>

namespace tessary::engine::utils {

// Strips a YouTube watch URL down to its video id and other YouTube URLs of
// their query and fragment; leaves everything else unchanged. Throws
// std::invalid_argument when an http(s) URL cannot be split.
std::string clean_youtube_url(const std::string& url);

// Whether the address is YouTube's: a web address whose host holds
// "youtube.com" or "youtu.be", as clean_youtube_url() takes it.
bool is_youtube_address(const std::string& url);

}  // namespace tessary::engine::utils
