#pragma once
// What is checked before a download starts, so that the user hears in words
// what is wrong with the address, the save folder or the cookie file at once,
// rather than from a tool that fails later: the same checks for starting a
// download, for asking whether it could start, and (without the save folder)
// for a look at an address.
#include <optional>
#include <string>

#include "engine/cookies/cookie_copy.hpp"
#include "engine/jobs/download_request.hpp"
#include "base/json.hpp"

namespace tessary::engine {

struct DownloadCheck {
    // Why the request cannot start, in the user's words; none when it can.
    std::optional<std::string> problem;
    // The save folder's full path when it does not exist yet. Starting
    // anyway lets the tool create it; the page asks the user first.
    std::optional<std::string> missing_folder;

    // {"problem": words or null, "missing_folder": path or null}.
    Json to_json() const;
};

// Checks, in this order: a NUL character in the address or in any option
// that becomes a tool argument (a Windows command line ends at the first
// one); an address that is not http(s); the save folder (a download without
// one, one that is not a full path, one that is a file or cannot be written
// into, tried with a file made and removed there); a cookie file that cannot
// be read or is no cookie file (its format errors in words), or the
// signed-in profile chosen before any sign-in (its file in `cookies`). A
// profile scrape without a save folder saves into "." and is not refused
// for it.
DownloadCheck check_download(const DownloadRequest& request, const CookiePlaces& cookies = {});

// The request as a tab's start and the queue both take it: read, checked as
// above, and its address one the tool can be given (tool_address()). Throws
// std::invalid_argument in the user's words. The one check of a request,
// whoever sends it.
DownloadRequest checked_request(DownloadKind kind, const std::string& address, const Json& options,
                                const CookiePlaces& cookies);

// The checks of a look at an address: all but the save folder's.
std::optional<std::string> probe_problem(const DownloadRequest& request, const CookiePlaces& cookies = {});

// Creates the folder at `path` and the folders above it. Throws
// std::invalid_argument in the user's words for a path that is not a full
// one, holds a NUL character, or cannot be made (the reason included).
void create_folder(const std::string& path);

}  // namespace tessary::engine
