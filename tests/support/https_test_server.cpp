/*
 * Makes throwaway certificates with openssl and runs a Python HTTPS server that uses them. The
 * constructor prepares the routes file and the log, then starts the server with both paths and
 * keeps its process and port. The destructor stops that process.
 */
#include "https_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "helper_programs.hpp"
#include "scratch_folder.hpp"

namespace tessary::test {

TestCertificate TestCertificate::generate(const std::filesystem::path& folder, const std::string& name) {
    TestCertificate made{folder / (name + ".crt"), folder / (name + ".key")};
    // -nodes leaves the key without a passphrase, so nothing prompts for one. The address is also
    // given as subjectAltName, where clients look when they check an IP address. run_program
    // throws if openssl fails.
    run_program({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                 made.key.string(), "-out", made.certificate.string()});
    return made;
}

const TestCertificates& TestCertificates::shared() {
    // Declared before the certificates because their files live in it; it stays until the program
    // exits.
    static const ScratchFolder folder;
    static const TestCertificates made{TestCertificate::generate(folder.path(), "trusted"),
                                       TestCertificate::generate(folder.path(), "untrusted")};
    return made;
}

HttpsTestServer::HttpsTestServer(const TestCertificate& certificate, const std::filesystem::path& folder)
    : routes_file_(folder / "routes.json"), request_log_(folder / "requests.log") {
    set_routes(Json::object());
    // Opening the log this way empties it, so requests of an earlier server in the same folder are
    // not counted.
    std::ofstream(request_log_).flush();
    HelperServer server = start_helper_server(
        {"python3", std::string(TESSARY_SOURCE_DIR) + "/tests/support/https_test_server.py",
         certificate.certificate.string(), certificate.key.string(), routes_file_.string(), request_log_.string()},
        "the HTTPS test server");
    process_ = std::move(server.process);
    port_ = server.port;
}

HttpsTestServer::~HttpsTestServer() { stop_helper_server(*process_); }

int unused_local_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which makes bind pick a free one; getsockname then reads which it was. The
    // socket never listens.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace tessary::test
