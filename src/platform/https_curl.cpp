#include "platform/https.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>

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

// What the write callback needs: the caller's function, and the exception it
// threw (which must not cross libcurl's C frames).
struct Transfer {
    const std::function<void(std::string_view)>* on_chunk;
    std::exception_ptr failure;
};

std::size_t deliver_body(char* data, std::size_t size, std::size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    const std::size_t total = size * count;
    try {
        for (std::size_t at = 0; at < total; at += kHttpsChunkSize) {
            (*transfer->on_chunk)(std::string_view(data + at, std::min(kHttpsChunkSize, total - at)));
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

void https_get(const std::string& url, const HttpsOptions& options,
               const std::function<void(std::string_view chunk)>& on_chunk) {
    initialise_curl_once();
    std::unique_ptr<CURL, CurlHandleDeleter> handle(curl_easy_init());
    if (!handle) throw HttpsError("cannot start an HTTPS request");
    CURL* curl = handle.get();

    Transfer transfer{&on_chunk, nullptr};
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
    const long stall_seconds = static_cast<long>(options.stall_limit.count());
    set(curl, CURLOPT_CONNECTTIMEOUT, stall_seconds);
    set(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(curl, CURLOPT_LOW_SPEED_TIME, stall_seconds);
    set(curl, CURLOPT_BUFFERSIZE, static_cast<long>(kHttpsChunkSize));
    set(curl, CURLOPT_WRITEFUNCTION, deliver_body);
    set(curl, CURLOPT_WRITEDATA, &transfer);

    const CURLcode result = curl_easy_perform(curl);
    if (transfer.failure) std::rethrow_exception(transfer.failure);
    if (result != CURLE_OK) {
        throw HttpsError(url + ": " + (error_words[0] ? error_words : curl_easy_strerror(result)));
    }
}

}  // namespace tessary::platform
