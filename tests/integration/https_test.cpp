/*
 * Runs https_get against a local HTTPS server and checks what reaches the caller: body chunks, the
 * announced length, or an HttpsError with its kind, status and message. A test first gives the
 * server a table of routes, then fetches one of its addresses with options that trust the server's
 * certificate unless the case is about distrust. Successful transfers are compared byte for byte
 * with the body served. Failing ones follow one pattern: the call sits in a try block, and a
 * normal return is itself recorded as a failure.
 */
#include "platform/https.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "https_test_server.hpp"
#include "scratch_folder.hpp"

namespace tessary::platform {
namespace {

using test::HttpsTestServer;
using test::ScratchFolder;
using test::TestCertificates;

// GoogleTest builds a new fixture for each test, so routes and recorded requests don't carry over
// from one test to the next.
class HttpsGet : public testing::Test {
protected:
    HttpsOptions options() const {
        HttpsOptions options;
        // The server below presents this same certificate, so verification succeeds with these
        // options.
        options.ca_bundle = certificates_.trusted.certificate.string();
        return options;
    }

    // The chunks of one GET, each as received.
    std::vector<std::string> get(const std::string& url, const HttpsOptions& with) {
        std::vector<std::string> chunks;
        // The view is copied into a string of its own. If https_get throws, the collected chunks
        // are lost, so tests that look at what arrived before a failure call https_get directly.
        https_get(url, with, [&](std::string_view chunk) { chunks.emplace_back(chunk); });
        return chunks;
    }

    // Order matters here: server_ is built from the two members above it, so it has to be declared
    // last, and it is destroyed first.
    const TestCertificates& certificates_ = TestCertificates::shared();
    ScratchFolder server_folder_;
    HttpsTestServer server_{certificates_.trusted, server_folder_.path()};
};

// curl and WinHTTP word their failures differently; what the checks around
// the words look at (the kind, the status, the address first, no error body)
// is the same on both.
std::string system_words(const char* curl, const char* winhttp) {
#ifdef _WIN32
    (void)curl;
    return winhttp;
#else
    (void)winhttp;
    return curl;
#endif
}

// The i / 251 term keeps the pattern from repeating every 256 bytes. Byte 0 is 0 but byte 8192 is
// 32, so chunks that were swapped, lost or repeated change the joined result.
std::string patterned_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 + i / 251);
    return bytes;
}

TEST_F(HttpsGet, StreamsTheBodyInChunksOfAtMost8192BytesAfterRedirects) {
    // At 8192 bytes a chunk, this takes at least 13 chunks.
    const std::string body = patterned_bytes(100'000);
    test::write_bytes(server_folder_ / "body", body);
    // The first redirect gives only a path and the second a full address, so both forms have to be
    // followed.
    server_.set_routes({
        {"/start", {{"status", 302}, {"location", "/moved"}}},
        {"/moved", {{"status", 301}, {"location", server_.url("/file")}}},
        {"/file", {{"body_file", (server_folder_ / "body").string()}}},
    });

    const auto chunks = get(server_.url("/start"), options());

    std::string joined;
    for (const auto& chunk : chunks) {
        EXPECT_LE(chunk.size(), https_chunk_size);
        EXPECT_FALSE(chunk.empty());
        joined += chunk;
    }
    EXPECT_EQ(joined, body);
    // Each hop was asked for exactly once and in order.
    EXPECT_EQ(server_.requests(), (std::vector<std::string>{"/start", "/moved", "/file"}));
}

TEST_F(HttpsGet, FailuresCarryTheirOwnWordsAndHandOverNoErrorBody) {
    server_.set_routes({
        {"/missing", {{"status", 404}, {"body", "<html>not here</html>"}}},
        {"/broken", {{"status", 503}, {"body", "<html>busy</html>"}}},
        {"/moved-to-missing", {{"status", 302}, {"location", "/missing"}}},
        {"/cut-short", {{"body", std::string(20000, 'x')}, {"send_bytes", 10000}}},
        {"/to-plain-http", {{"status", 302}, {"location", "http://127.0.0.1:1/file"}}},
    });
    struct Case {
        std::string url;
        HttpsOptions options;
        std::string words;
        HttpsFailure kind;
        // Stays 0 for failures that don't come from an HTTP error status; error.status() is
        // compared with it in those cases too.
        int status = 0;
    };
    // Holds a certificate other than the server's, so a route that would otherwise answer 404 must
    // fail on the certificate instead.
    HttpsOptions distrusting;
    distrusting.ca_bundle = certificates_.untrusted.certificate.string();
    const std::string refused = "https://127.0.0.1:" + std::to_string(test::unused_local_port()) + "/file";
    const std::string status_404 = system_words("returned error: 404", "status 404");
    const std::string not_https = system_words("not supported", "only HTTPS");
    const std::vector<Case> cases = {
        {server_.url("/missing"), options(), status_404, HttpsFailure::error_status, 404},
        {server_.url("/broken"), options(), system_words("returned error: 503", "status 503"),
         HttpsFailure::error_status, 503},
        {server_.url("/moved-to-missing"), options(), status_404, HttpsFailure::error_status, 404},
        {server_.url("/cut-short"), options(), system_words("10000 bytes remaining", "after 10000 of 20000 bytes"),
         HttpsFailure::broken_off},
        {server_.url("/to-plain-http"), options(), not_https, HttpsFailure::insecure},
        {server_.url("/missing"), distrusting, "certificate", HttpsFailure::insecure},
        {refused, options(), system_words("Couldn't connect", "cannot connect"), HttpsFailure::unreachable},
        {"http://127.0.0.1:1/file", options(), not_https, HttpsFailure::insecure},
    };
    for (const auto& [url, with, words, kind, status] : cases) {
        SCOPED_TRACE(url);
        std::string received;
        try {
            https_get(url, with, [&](std::string_view chunk) { received += chunk; });
            ADD_FAILURE() << "no failure";
        } catch (const HttpsError& error) {
            EXPECT_NE(std::string(error.what()).find(words), std::string::npos) << error.what();
            // The message begins with the address the caller asked for, even when a redirect led
            // to the one that failed: /moved-to-missing, not /missing.
            EXPECT_TRUE(std::string(error.what()).starts_with(url)) << error.what();
            EXPECT_EQ(error.kind(), kind) << error.what();
            EXPECT_EQ(error.status(), status);
        }
        // Only /cut-short may hand anything over, and then exactly the 10000 bytes sent before the
        // break. An HTML error body would match neither side.
        EXPECT_TRUE(received.empty() || received == std::string(10000, 'x')) << received;
    }
}

// What was announced is the body: the bytes past it are not handed over
// (a checksum then finds the file wrong, not a longer one).
TEST_F(HttpsGet, ABodyLongerThanAnnouncedEndsAtTheAnnouncedLength) {
    // Each number is its own offset in the body ("0,2,4,6,8,10,13,"), so a mismatch shows where it
    // lies.
    std::string body;
    while (body.size() < 30'000) body += std::to_string(body.size()) + ",";
    server_.set_routes({{"/longer", {{"body", body}, {"content_length", 10'000}}}});
    // Starting from 0 makes the check below fail if the callback is never called.
    std::uint64_t announced = 0;
    HttpsOptions counting = options();
    counting.on_content_length = [&](std::uint64_t size) { announced = size; };

    std::string received;
    for (const auto& chunk : get(server_.url("/longer"), counting)) received += chunk;

    EXPECT_EQ(announced, 10'000u);
    EXPECT_EQ(received, body.substr(0, 10'000));
}

// Before the body and in its middle.
TEST_F(HttpsGet, AServerThatSendsNothingFailsAfterTheStallLimit) {
    server_.set_routes({
        {"/slow", {{"body", "late"}, {"stall", 60}}},
        {"/halting", {{"body", std::string(30000, 'x')}, {"stall_after", 10000}, {"stall", 60}}},
    });
    HttpsOptions impatient = options();
    // Far shorter than the stall on either route, so the limit ends the transfer before the server
    // can finish the body.
    impatient.stall_limit = std::chrono::seconds(1);
    for (const char* path : {"/slow", "/halting"}) {
        SCOPED_TRACE(path);
        try {
            get(server_.url(path), impatient);
            ADD_FAILURE() << "no failure";
        } catch (const HttpsError& error) {
            EXPECT_EQ(error.kind(), HttpsFailure::stalled) << error.what();
        }
    }
}

// From another thread, while the transfer waits for more of the body; and
// before it starts.
TEST_F(HttpsGet, ACancelEndsTheTransferAtOnce) {
    server_.set_routes({{"/halting", {{"body", std::string(30000, 'x')}, {"stall_after", 10000}, {"stall", 120}}}});
    HttpsOptions cancellable = options();
    cancellable.cancel = std::make_shared<HttpsCancel>();
    std::size_t received = 0;
    std::thread canceller;
    try {
        https_get(server_.url("/halting"), cancellable, [&](std::string_view chunk) {
            // The first piece arrives before the stall: cancel from another
            // thread, as the page's cancel does.
            if (received == 0) canceller = std::thread([cancel = cancellable.cancel] { cancel->cancel(); });
            // Counted after the check above, so only the first chunk starts a thread. Assigning to
            // a std::thread that is still joinable would end the program.
            received += chunk.size();
        });
        ADD_FAILURE() << "no failure";
    } catch (const HttpsError& error) {
        EXPECT_EQ(error.kind(), HttpsFailure::cancelled) << error.what();
    }
    // A std::thread must be joined before it is destroyed, or the program ends.
    canceller.join();
    EXPECT_GT(received, 0u);
    // The server pauses after 10000 bytes, so a larger count would mean the transfer went on past
    // the stall.
    EXPECT_LE(received, 10000u);

    // The same options are used again with their cancel already called. This route answers without
    // a stall, so only that earlier cancel can make the transfer fail.
    server_.set_routes({{"/file", {{"body", "content"}}}});
    try {
        get(server_.url("/file"), cancellable);
        ADD_FAILURE() << "no failure";
    } catch (const HttpsError& error) {
        EXPECT_EQ(error.kind(), HttpsFailure::cancelled) << error.what();
    }
}

TEST_F(HttpsGet, AnExceptionFromTheCallerComesOutUnchanged) {
    server_.set_routes({{"/file", {{"body", "content"}}}});
    // Derives from nothing, so it gets past handlers for std::exception or HttpsError, and the
    // check passes only if this very type comes out.
    struct Refused {};
    EXPECT_THROW(https_get(server_.url("/file"), options(), [](std::string_view) { throw Refused{}; }), Refused);
}

}  // namespace
}  // namespace tessary::platform
