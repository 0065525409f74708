// HTTPS over WinHTTP. The system checks the server's certificate (or, when
// a test names its own authorities, a chain built on those alone); redirects
// are followed here, one at a time, so that each must stay on HTTPS.
#include "platform/https.hpp"

#include "platform/win32_text.hpp"  // windows.h first: the two below need it

#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace tessary::platform {

namespace {

using win32::narrow;
using win32::wide;

constexpr int max_redirects = 10;

// `connected`: the failing call came after the request was sent, so a time-out
// there is a stall and a broken connection a transfer cut short.
HttpsFailure failure_kind(DWORD code, bool connected) {
    switch (code) {
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return HttpsFailure::unreachable;
        case ERROR_WINHTTP_TIMEOUT:
        case WSAETIMEDOUT:  // Wine's WinHTTP passes on the socket's own time-out
            return connected ? HttpsFailure::stalled : HttpsFailure::unreachable;
        case ERROR_WINHTTP_CONNECTION_ERROR:
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
            return connected ? HttpsFailure::broken_off : HttpsFailure::unreachable;
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
            return HttpsFailure::insecure;
        default:
            return HttpsFailure::other;
    }
}

[[noreturn]] void fail(const std::string& url, const std::string& what, bool connected = false) {
    const DWORD code = ::GetLastError();
    throw HttpsError(url + ": " + what + ": " + win32::error_words(code, L"winhttp.dll"),
                     failure_kind(code, connected));
}

// A WinHTTP handle. A cancel closes it from another thread (close()), which
// ends a call in progress on it; the owner's later calls then fail on a
// null handle.
class InternetHandle {
public:
    explicit InternetHandle(HINTERNET handle = nullptr) : handle_(handle) {}
    ~InternetHandle() { close(); }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    HINTERNET get() const { return handle_.load(); }
    explicit operator bool() const { return handle_.load() != nullptr; }
    void close() {
        if (HINTERNET handle = handle_.exchange(nullptr)) ::WinHttpCloseHandle(handle);
    }

private:
    std::atomic<HINTERNET> handle_;
};

struct UrlParts {
    std::wstring host;
    std::wstring path_and_query;
    INTERNET_PORT port = INTERNET_DEFAULT_HTTPS_PORT;
};

UrlParts parse_https_url(const std::string& url) {
    const std::wstring wide_url = wide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
    if (!::WinHttpCrackUrl(wide_url.c_str(), 0, 0, &parts)) fail(url, "not a valid address");
    if (parts.nScheme != INTERNET_SCHEME_HTTPS)
        throw HttpsError(url + ": only HTTPS addresses are fetched", HttpsFailure::insecure);
    UrlParts result;
    result.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    result.path_and_query.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    result.path_and_query.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (result.path_and_query.empty()) result.path_and_query = L"/";
    result.port = parts.nPort;
    return result;
}

// A header as text; nullopt when the response has none.
std::optional<std::wstring> header(HINTERNET request, DWORD which) {
    DWORD size = 0;
    ::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (!::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                               WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    value.resize(size / sizeof(wchar_t));
    return value;
}

// The certificate authorities of a PEM file, in a store of their own.
class AuthorityStore {
public:
    AuthorityStore(const std::string& pem_file) {
        std::ifstream in(std::filesystem::path(wide(pem_file)), std::ios::binary);
        const std::string pem{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (!in && !in.eof()) throw HttpsError("cannot read " + pem_file);
        store_ = ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
        if (!store_) throw HttpsError("cannot open a certificate store");
        const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
        for (std::size_t at = pem.find(begin); at != std::string::npos; at = pem.find(begin, at + 1)) {
            const std::size_t stop = pem.find(end, at);
            if (stop == std::string::npos) break;
            const std::string block = pem.substr(at, stop + end.size() - at);
            DWORD size = 0;
            if (!::CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                        nullptr, &size, nullptr, nullptr))
                continue;
            std::vector<BYTE> der(size);
            if (::CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                       der.data(), &size, nullptr, nullptr))
                ::CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, der.data(), size,
                                                   CERT_STORE_ADD_ALWAYS, nullptr);
        }
    }
    ~AuthorityStore() { ::CertCloseStore(store_, 0); }
    AuthorityStore(const AuthorityStore&) = delete;
    AuthorityStore& operator=(const AuthorityStore&) = delete;
    HCERTSTORE get() const { return store_; }

private:
    HCERTSTORE store_ = nullptr;
};

// Checks the server's certificate against `authorities` alone: a chain to
// one of them, and the host name.
void check_against(const AuthorityStore& authorities, HINTERNET request, const std::wstring& host,
                   const std::string& url) {
    PCCERT_CONTEXT certificate = nullptr;
    DWORD size = sizeof certificate;
    if (!::WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size))
        fail(url, "cannot read the server's certificate");
    CERT_CHAIN_ENGINE_CONFIG config{};
    // The Windows 7 layout, which ends before dwExclusiveFlags (unused here):
    // every system that knows hExclusiveRoot takes it, Wine 8 included, which
    // refuses the longer one.
    config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
    config.hExclusiveRoot = authorities.get();
    HCERTCHAINENGINE engine = nullptr;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    bool trusted = false;
    if (::CertCreateCertificateChainEngine(&config, &engine)) {
        CERT_CHAIN_PARA parameters{};
        parameters.cbSize = sizeof parameters;
        if (::CertGetCertificateChain(engine, certificate, nullptr, certificate->hCertStore, &parameters, 0,
                                      nullptr, &chain)) {
            SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
            ssl.cbSize = sizeof ssl;
            ssl.dwAuthType = AUTHTYPE_SERVER;
            std::wstring server_name = host;
            ssl.pwszServerName = server_name.data();
            CERT_CHAIN_POLICY_PARA policy{};
            policy.cbSize = sizeof policy;
            policy.pvExtraPolicyPara = &ssl;
            CERT_CHAIN_POLICY_STATUS status{};
            status.cbSize = sizeof status;
            trusted = ::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) &&
                      status.dwError == 0;
            ::CertFreeCertificateChain(chain);
        }
        ::CertFreeCertificateChainEngine(engine);
    }
    ::CertFreeCertificateContext(certificate);
    if (!trusted) throw HttpsError(url + ": the server's certificate is not trusted", HttpsFailure::insecure);
}

struct Response {
    DWORD status = 0;
    std::optional<std::wstring> location;
};

Response send(HINTERNET request, const std::string& url) {
    if (!::WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
        fail(url, "cannot connect");
    if (!::WinHttpReceiveResponse(request, nullptr)) fail(url, "no response", true);
    Response response;
    DWORD size = sizeof response.status;
    if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &response.status, &size, WINHTTP_NO_HEADER_INDEX))
        fail(url, "no status in the response");
    response.location = header(request, WINHTTP_QUERY_LOCATION);
    return response;
}

bool is_redirect(DWORD status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A Location value made absolute against the address it came from.
std::string resolve(const std::string& base, const std::string& location) {
    if (location.find("://") != std::string::npos) return location;
    const std::size_t host_start = base.find("://") + 3;
    const std::size_t path_start = base.find('/', host_start);
    const std::string origin = base.substr(0, path_start);
    if (location.starts_with("/")) return origin + location;
    const std::string path = path_start == std::string::npos ? "/" : base.substr(path_start);
    return origin + path.substr(0, path.rfind('/') + 1) + location;
}

void stream_body(HINTERNET request, const std::string& url, const HttpsOptions& options,
                 const std::function<void(std::string_view chunk)>& on_chunk) {
    std::optional<unsigned long long> announced;
    if (auto length = header(request, WINHTTP_QUERY_CONTENT_LENGTH)) {
        try {
            announced = std::stoull(narrow(*length));
        } catch (const std::exception&) {
            throw HttpsError(url + ": the response has an invalid Content-Length", HttpsFailure::broken_off);
        }
    }
    if (announced && options.on_content_length) options.on_content_length(*announced);
    std::vector<char> buffer(https_chunk_size);
    unsigned long long received = 0;
    for (;;) {
        DWORD count = 0;
        if (!::WinHttpReadData(request, buffer.data(), static_cast<DWORD>(buffer.size()), &count))
            fail(url, "the transfer failed", true);
        if (count == 0) break;
        received += count;
        on_chunk(std::string_view(buffer.data(), count));
    }
    // WinHTTP reports a connection closed early as a normal end.
    if (announced && received != *announced) {
        throw HttpsError(url + ": the body ended after " + std::to_string(received) + " of " +
                         std::to_string(*announced) + " bytes",
                         HttpsFailure::broken_off);
    }
}

HINTERNET open_session() {
    HINTERNET session = ::WinHttpOpen(L"TessaryDownloader", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                      WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    // Systems before Windows 8.1 lack the automatic proxy setting.
    if (!session)
        session = ::WinHttpOpen(L"TessaryDownloader", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0);
    return session;
}

void fetch(const std::string& url, const HttpsOptions& options,
           const std::function<void(std::string_view chunk)>& on_chunk) {
    std::optional<AuthorityStore> authorities;
    if (!options.ca_bundle.empty()) authorities.emplace(options.ca_bundle);
    InternetHandle session(open_session());
    if (!session) fail(url, "cannot start an HTTPS request");
    // Name lookup, connecting and sending (the TLS handshake with it) are
    // bounded by the connect limit; the response and each read by the stall
    // limit; the transfer as a whole is not.
    const int connect_ms = static_cast<int>(std::chrono::milliseconds(options.connect_limit).count());
    const int stall_ms = static_cast<int>(std::chrono::milliseconds(options.stall_limit).count());
    ::WinHttpSetTimeouts(session.get(), connect_ms, connect_ms, connect_ms, stall_ms);

    std::string current = url;
    for (int redirects = 0;; ++redirects) {
        const UrlParts parts = parse_https_url(current);
        InternetHandle connection(::WinHttpConnect(session.get(), parts.host.c_str(), parts.port, 0));
        if (!connection) fail(current, "cannot connect");
        InternetHandle request(::WinHttpOpenRequest(connection.get(), L"GET", parts.path_and_query.c_str(), nullptr,
                                                    WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                    WINHTTP_FLAG_SECURE));
        if (!request) fail(current, "cannot start an HTTPS request");
        // WinHTTP ends a synchronous call in progress when its request handle
        // is closed: a cancel does that from the cancelling thread.
        const HttpsCancel::Registration interrupt(options.cancel.get(), [&request] { request.close(); });
        DWORD redirect_policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        ::WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &redirect_policy, sizeof redirect_policy);
        if (authorities) {
            // The system would not know the caller's authorities: it lets an
            // unknown one through and the chain is checked here instead,
            // before anything of the response is used.
            DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
            ::WinHttpSetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
        }
        const Response response = send(request.get(), current);
        if (authorities) check_against(*authorities, request.get(), parts.host, current);
        if (is_redirect(response.status) && response.location) {
            if (redirects >= max_redirects) throw HttpsError(url + ": too many redirects");
            current = resolve(current, narrow(*response.location));
            continue;
        }
        if (response.status >= 400 && response.status <= 599) {
            throw HttpsError(current + ": the server answered with status " + std::to_string(response.status),
                             HttpsFailure::error_status, static_cast<int>(response.status));
        }
        stream_body(request.get(), current, options, on_chunk);
        return;
    }
}

}  // namespace

void https_get(const std::string& url, const HttpsOptions& options,
               const std::function<void(std::string_view chunk)>& on_chunk) {
    try {
        fetch(url, options, on_chunk);
    } catch (const HttpsError& error) {
        // Whatever a closed handle made fail, the cause was the cancel.
        if (options.cancel && options.cancel->cancelled()) {
            throw HttpsError(url + ": the transfer was cancelled", HttpsFailure::cancelled);
        }
        // A failure after a redirect names the address it came from; the
        // address asked for comes first, as in every other failure.
        if (!std::string_view(error.what()).starts_with(url + ": "))
            throw HttpsError(url + ": " + error.what(), error.kind(), error.status());
        throw;
    }
}

}  // namespace tessary::platform
