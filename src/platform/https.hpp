#pragma once
// Fetching a document over HTTPS, streamed. https_curl.cpp implements it with
// libcurl; the Windows implementation, https_win32.cpp, with WinHTTP.
#include <chrono>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tessary::platform {

// A failed fetch, in the words of whatever failed (connection, TLS, status,
// a body cut short).
class HttpsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct HttpsOptions {
    // A PEM file of the certificate authorities to trust in place of the
    // system's; tests point it at their own. Empty: the system's.
    std::string ca_bundle;

    // A transfer that receives nothing for this long fails. There is no
    // limit on the transfer as a whole: a large file on a slow line is fine.
    std::chrono::seconds stall_limit{60};
};

// The largest piece of body handed to the caller at once.
inline constexpr std::size_t kHttpsChunkSize = 8192;

// GETs `url`, verifying the server's certificate and following redirects
// (HTTPS only), and hands the final response's body to `on_chunk` piece by
// piece, in order, each at most kHttpsChunkSize bytes. A final status from
// 400 to 599 fails before any of the body is handed over; so does every
// connection or TLS failure. A body that ends before its announced length
// fails after the pieces received. Throws HttpsError; an exception thrown by
// `on_chunk` ends the transfer and comes out unchanged.
void https_get(const std::string& url, const HttpsOptions& options,
               const std::function<void(std::string_view chunk)>& on_chunk);

}  // namespace tessary::platform
