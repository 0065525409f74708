#pragma once
// A real HTTPS server on 127.0.0.1 for tests (https_test_server.py), with a
// certificate made for the test, answering the routes the test sets.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "platform/process.hpp"

namespace tessary::test {

// A self-signed certificate for 127.0.0.1 and its key, made with openssl in
// `folder`. The certificate file doubles as the CA bundle that trusts it.
struct TestCertificate {
    std::filesystem::path certificate;
    std::filesystem::path key;

    static TestCertificate generate(const std::filesystem::path& folder, const std::string& name);
};

// Two certificates made once per test program (on first use) and removed
// when it ends: servers use `trusted` and clients trust it; `untrusted` is
// one no client trusts.
struct TestCertificates {
    TestCertificate trusted;
    TestCertificate untrusted;

    static const TestCertificates& shared();
};

class HttpsTestServer {
public:
    // Starts the server in `folder` (its routes file and request log live
    // there) and waits until it listens. Throws std::runtime_error.
    HttpsTestServer(const TestCertificate& certificate, const std::filesystem::path& folder);
    // Kills the server and waits for it.
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    // Replaces the routes: path -> answer (the keys are those of
    // https_test_server.py). Takes effect with the next request.
    void set_routes(const Json& routes);

    // https://127.0.0.1:PORT followed by `path`.
    std::string url(const std::string& path) const;

    // The paths requested so far, in order.
    std::vector<std::string> requests() const;

private:
    std::filesystem::path routes_file_;
    std::filesystem::path request_log_;
    std::shared_ptr<platform::Process> process_;
    int port_ = 0;
    // Where this instance's requests begin in the log: on Windows the server
    // and its log are shared by the tests one after another.
    std::uintmax_t requests_before_ = 0;
};

// A port on 127.0.0.1 that nothing listens on (it was free a moment ago).
int unused_local_port();

}  // namespace tessary::test
