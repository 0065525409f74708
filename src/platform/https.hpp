#pragma once
// Fetching a document over HTTPS, streamed. https_curl.cpp implements it with
// libcurl; the Windows implementation, https_win32.cpp, with WinHTTP.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tessary::platform {

// What kind of failure ended a fetch, for callers that explain it in the
// user's words.
enum class HttpsFailure {
    unreachable,   // the name did not resolve, or no connection came about in time
    stalled,       // connected, then nothing arrived for the stall limit
    error_status,  // the server answered 400 to 599
    insecure,      // the secure connection failed: certificate, TLS, or a downgrade
    broken_off,    // the connection ended before the body was whole
    cancelled,     // HttpsCancel::cancel() was called
    other,
};

// A failed fetch, in the words of whatever failed (connection, TLS, status,
// a body cut short), with its kind and, for error_status, the status.
class HttpsError : public std::runtime_error {
public:
    explicit HttpsError(const std::string& words, HttpsFailure kind = HttpsFailure::other, int status = 0)
        : std::runtime_error(words), kind_(kind), status_(status) {}
    HttpsFailure kind() const { return kind_; }
    int status() const { return status_; }

private:
    HttpsFailure kind_;
    int status_;
};

// Ends a running https_get from another thread. The fetching thread
// registers how to interrupt its transfer while it runs; cancel() marks the
// transfer cancelled and interrupts it at once. A cancel before the fetch
// starts makes it fail at its start.
class HttpsCancel {
public:
    void cancel();
    bool cancelled() const;

    // For the implementations: runs `interrupt` on the cancelling thread,
    // under this object's lock, when cancel() comes while the returned
    // registration lives (at once when already cancelled). Its destruction
    // waits for a running `interrupt`, so the transfer's handles outlive it.
    class Registration {
    public:
        Registration(HttpsCancel* owner, std::function<void()> interrupt);
        ~Registration();
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

    private:
        HttpsCancel* owner_;
    };

private:
    mutable std::mutex lock_;  // guards both members below
    bool cancelled_ = false;
    std::function<void()> interrupt_;
};

struct HttpsOptions {
    // A PEM file of the certificate authorities to trust in place of the
    // system's; tests point it at their own. Empty: the system's.
    std::string ca_bundle;

    // A transfer that receives nothing for this long fails (HttpsFailure::
    // stalled). There is no limit on the transfer as a whole: a large file
    // on a slow line is fine.
    std::chrono::seconds stall_limit{30};

    // Resolving the name, connecting and the TLS handshake together fail
    // after this long (HttpsFailure::unreachable).
    std::chrono::seconds connect_limit{30};

    // Cancels the transfer when set and cancelled; none: it runs to its end.
    std::shared_ptr<HttpsCancel> cancel;

    // Told the final response's announced size (its Content-Length) once,
    // before its first piece of body, when the server announced one: what a
    // progress bar needs for its total.
    std::function<void(std::uint64_t size)> on_content_length;

    // Called now and then while the transfer runs, between pieces of body
    // and while it waits for one (at least once a second where the system's
    // client wakes on its own: libcurl does, WinHTTP's blocking reads do
    // not). A progress display shows through it the figures it held back
    // before a stall. It must not throw.
    std::function<void()> on_wait;
};

// The largest piece of body handed to the caller at once.
inline constexpr std::size_t https_chunk_size = 8192;

// GETs `url`, verifying the server's certificate and following redirects
// (HTTPS only), and hands the final response's body to `on_chunk` piece by
// piece, in order, each at most https_chunk_size bytes. A final status from
// 400 to 599 fails before any of the body is handed over; so does every
// connection or TLS failure. A body that ends before its announced length
// fails after the pieces received. Throws HttpsError; an exception thrown by
// `on_chunk` ends the transfer and comes out unchanged.
void https_get(const std::string& url, const HttpsOptions& options,
               const std::function<void(std::string_view chunk)>& on_chunk);

}  // namespace tessary::platform
