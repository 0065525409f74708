#include "https_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/environment.hpp"

namespace tessary::test {

namespace {

std::shared_ptr<platform::Process> start(std::vector<std::string> argv) {
    platform::LaunchOptions options;
    options.argv = std::move(argv);
    options.environment = platform::current_environment();
    return platform::Process::start(options);
}

// Everything the process writes until it ends.
std::string output_of(platform::Process& process) {
    std::string output;
    char buffer[4096];
    while (std::size_t got = process.read_output(buffer, sizeof buffer)) output.append(buffer, got);
    return output;
}

// The first line the process writes, or everything it wrote before it ended.
std::string first_line_of(platform::Process& process) {
    std::string output;
    char c;
    while (process.read_output(&c, 1) == 1 && c != '\n') output += c;
    return output;
}

}  // namespace

TestCertificate TestCertificate::generate(const std::filesystem::path& folder, const std::string& name) {
    TestCertificate made{folder / (name + ".crt"), folder / (name + ".key")};
    auto openssl = start({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                          "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                          "subjectAltName=IP:127.0.0.1", "-keyout", made.key.string(), "-out",
                          made.certificate.string()});
    const std::string output = output_of(*openssl);
    if (openssl->wait() != 0) throw std::runtime_error("openssl could not make a certificate: " + output);
    return made;
}

HttpsTestServer::HttpsTestServer(const TestCertificate& certificate, const std::filesystem::path& folder)
    : routes_file_(folder / "routes.json"), request_log_(folder / "requests.log") {
    set_routes(Json::object());
    std::ofstream(request_log_).flush();
    process_ = start({"python3", std::string(TESSARY_SOURCE_DIR) + "/tests/support/https_test_server.py",
                      certificate.certificate.string(), certificate.key.string(), routes_file_.string(),
                      request_log_.string()});
    const std::string line = first_line_of(*process_);
    try {
        port_ = std::stoi(line);
    } catch (const std::exception&) {
        process_->kill_tree();
        process_->wait();
        throw std::runtime_error("the HTTPS test server did not start: " + line);
    }
}

HttpsTestServer::~HttpsTestServer() {
    process_->kill_tree();
    process_->wait();
}

void HttpsTestServer::set_routes(const Json& routes) {
    // Written beside and renamed over, so the server never reads half a file.
    const std::filesystem::path temporary = routes_file_.string() + ".new";
    std::ofstream(temporary) << routes.dump();
    std::filesystem::rename(temporary, routes_file_);
}

std::string HttpsTestServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> HttpsTestServer::requests() const {
    std::vector<std::string> paths;
    std::ifstream log(request_log_);
    for (std::string line; std::getline(log, line);) paths.push_back(line);
    return paths;
}

int unused_local_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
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
