#include "platform/https.hpp"
#include "platform/modules.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

namespace tessary::platform {

namespace {

// libcurl wants its global setup done once, before any transfer.
void initialise_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw HttpsError("cannot initialise libcurl");
        }
    });
}

struct CurlHandleDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// A multi handle runs the one transfer, so that a cancel from another thread
// can wake its wait at once (curl_multi_wakeup).
class MultiTransfer {
public:
    explicit MultiTransfer(CURL* easy) : multi_(curl_multi_init()), easy_(easy) {
        if (!multi_) throw HttpsError("cannot start an HTTPS request");
        if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
            curl_multi_cleanup(multi_);
            throw HttpsError("cannot start an HTTPS request");
        }
    }
    ~MultiTransfer() {
        curl_multi_remove_handle(multi_, easy_);
        curl_multi_cleanup(multi_);
    }
    MultiTransfer(const MultiTransfer&) = delete;
    MultiTransfer& operator=(const MultiTransfer&) = delete;

    // Runs until the transfer ends (its result) or `stop` says to stop
    // (nullopt). `stop` is asked after every wake.
    std::optional<CURLcode> run(const std::function<bool()>& stop) {
        for (;;) {
            int running = 0;
            if (CURLMcode code = curl_multi_perform(multi_, &running); code != CURLM_OK) {
                throw HttpsError(std::string("the transfer failed: ") + curl_multi_strerror(code));
            }
            if (stop()) return std::nullopt;
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
                if (message->msg == CURLMSG_DONE) return message->data.result;
            }
            // curl's own timers (connect and stall limits) wake it too.
            if (CURLMcode code = curl_multi_poll(multi_, nullptr, 0, 1000, nullptr); code != CURLM_OK) {
                throw HttpsError(std::string("the transfer failed: ") + curl_multi_strerror(code));
            }
            if (stop()) return std::nullopt;
        }
    }

    // Safe from any thread while this object lives.
    void wake() { curl_multi_wakeup(multi_); }

private:
    CURLM* multi_;
    CURL* easy_;
};

bool tls_was_set_up(CURL* curl) {
    curl_off_t microseconds = 0;
    return curl_easy_getinfo(curl, CURLINFO_APPCONNECT_TIME_T, &microseconds) == CURLE_OK && microseconds > 0;
}

HttpsFailure failure_kind(CURLcode code, CURL* curl) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return HttpsFailure::unreachable;
        // The connect limit and the stall limit end a transfer with the same
        // code: before the secure connection stood, it was the connect limit.
        case CURLE_OPERATION_TIMEDOUT:
            return tls_was_set_up(curl) ? HttpsFailure::stalled : HttpsFailure::unreachable;
        case CURLE_HTTP_RETURNED_ERROR:
            return HttpsFailure::error_status;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return HttpsFailure::insecure;
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
            return HttpsFailure::broken_off;
        default:
            return HttpsFailure::other;
    }
}

int response_status(CURL* curl) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return static_cast<int>(status);
}

// What the write callback needs: the caller's function, and the exception it
// threw (which must not cross libcurl's C frames).
struct Transfer {
    CURL* curl;
    const HttpsOptions* options;
    const std::function<void(std::string_view)>* on_chunk;
    std::exception_ptr failure;
    bool body_started = false;
};

// Tells the caller the announced size once, as the body begins: by then
// redirects are behind and the length is the final response's.
void announce_length(Transfer& transfer) {
    transfer.body_started = true;
    if (!transfer.options->on_content_length) return;
    curl_off_t length = -1;
    if (curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
        transfer.options->on_content_length(static_cast<std::uint64_t>(length));
    }
}

std::size_t deliver_body(char* data, std::size_t size, std::size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    const std::size_t total = size * count;
    try {
        if (!transfer->body_started) announce_length(*transfer);
        for (std::size_t at = 0; at < total; at += https_chunk_size) {
            (*transfer->on_chunk)(std::string_view(data + at, std::min(https_chunk_size, total - at)));
        }
    } catch (...) {
        transfer->failure = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
    return total;
}

void set(CURL* handle, CURLoption option, auto value) {
    if (CURLcode code = curl_easy_setopt(handle, option, value); code != CURLE_OK) {
        throw HttpsError(std::string("cannot set up the request: ") + curl_easy_strerror(code));
    }
}

}  // namespace

// The HTTPS module's https_get (modules.hpp).
void curl_https_get(const std::string& url, const HttpsOptions& options,
                    const std::function<void(std::string_view chunk)>& on_chunk) {
    initialise_curl_once();
    std::unique_ptr<CURL, CurlHandleDeleter> handle(curl_easy_init());
    if (!handle) throw HttpsError("cannot start an HTTPS request");
    CURL* curl = handle.get();

    Transfer transfer{curl, &options, &on_chunk, nullptr};
    char error_words[CURL_ERROR_SIZE] = "";
    set(curl, CURLOPT_URL, url.c_str());
    set(curl, CURLOPT_ERRORBUFFER, error_words);
    // HTTPS only, redirects included: a redirect must not downgrade to plain HTTP.
    set(curl, CURLOPT_PROTOCOLS_STR, "https");
    set(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(curl, CURLOPT_FOLLOWLOCATION, 1L);
    set(curl, CURLOPT_MAXREDIRS, 10L);
    set(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    set(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_bundle.empty()) set(curl, CURLOPT_CAINFO, options.ca_bundle.c_str());
    // 4xx and 5xx end the transfer before their body reaches the caller.
    set(curl, CURLOPT_FAILONERROR, 1L);
    // No signals: transfers run on threads of their own.
    set(curl, CURLOPT_NOSIGNAL, 1L);
    // Less than a byte a second for the stall limit ends the transfer.
    set(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_limit.count()));
    set(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_limit.count()));
    set(curl, CURLOPT_BUFFERSIZE, static_cast<long>(https_chunk_size));
    set(curl, CURLOPT_WRITEFUNCTION, deliver_body);
    set(curl, CURLOPT_WRITEDATA, &transfer);

    MultiTransfer multi(curl);
    HttpsCancel* cancel = options.cancel.get();
    const HttpsCancel::Registration interrupt(cancel, [&multi] { multi.wake(); });
    const std::optional<CURLcode> result = multi.run([cancel, &options] {
        if (options.on_wait) options.on_wait();
        return cancel && cancel->cancelled();
    });
    if (!result) throw HttpsError(url + ": the transfer was cancelled", HttpsFailure::cancelled);
    if (transfer.failure) std::rethrow_exception(transfer.failure);
    if (*result != CURLE_OK) {
        const HttpsFailure kind = failure_kind(*result, curl);
        throw HttpsError(url + ": " + (error_words[0] ? error_words : curl_easy_strerror(*result)), kind,
                         kind == HttpsFailure::error_status ? response_status(curl) : 0);
    }
}

}  // namespace tessary::platform

extern "C" __attribute__((visibility("default"))) const tessary::platform::HttpsModule* tessary_https_module() {
    static const tessary::platform::HttpsModule module{tessary::platform::curl_https_get};
    return &module;
}
