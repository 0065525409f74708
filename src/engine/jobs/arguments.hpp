#pragma once
// The tools' argument lists for each kind of request: everything between
// the program (with yt-dlp's "--verbose") and the address, which goes last.
#include <string>
#include <vector>

#include "engine/cookies/cookie_copy.hpp"
#include "engine/jobs/download_request.hpp"

namespace tessary::engine {

// A tool argument list: each text reaches the tool as exactly one argument.
using Arguments = std::vector<std::string>;

// The list of a download (video, audio, either playlist, image). Throws
// std::invalid_argument when the request has no save folder, and
// options::NotText for an option the tool takes as text that is no text.
Arguments download_arguments(const DownloadRequest& request);

// The two phases of a profile scrape: gallery-dl's photos, yt-dlp's videos,
// into <save folder>/<user_name>/Photos and .../Videos when organised.
// Throw options::NotText like download_arguments().
Arguments profile_photo_arguments(const DownloadRequest& request, const std::string& user_name);
Arguments profile_video_arguments(const DownloadRequest& request, const std::string& user_name);

// The request with the signed-in profile's cookie file as its cookie file
// when that is its source: the lists then name it like a chosen file.
DownloadRequest with_cookie_source(DownloadRequest request, const CookiePlaces& places);

// Puts `copy` in place of `file` after "--cookies" (only there: another
// option's value may be any text): a job gives its tool a private copy of
// the file its request names (cookie_copy.hpp).
void replace_cookie_file_argument(Arguments& list, const std::string& file, const std::string& copy);

// The save folder of a profile scrape: "." when none is given.
std::string scrape_save_path(const DownloadRequest& request);

}  // namespace tessary::engine
