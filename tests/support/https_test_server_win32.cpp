// The Windows side of https_test_server.hpp. Under Wine a Windows program
// cannot start the Linux Python server itself (Wine gives a started Linux
// program no real process handle), so ctest starts one server per
// certificate before the Windows tests (tests/support/https_stand_ins.sh) and
// each HttpsTestServer here attaches to one of them. The tests run one after
// another (ctest without -j), so one shared server per certificate is
// enough: each instance starts from empty routes and sees only the requests
// made after it began.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "https_test_server.hpp"
#include "platform/win32_text.hpp"

namespace tessary::test {

namespace {

// The folder of the running servers, as a Windows path; set by ctest.
std::filesystem::path stand_ins_folder() {
    const wchar_t* folder = ::_wgetenv(L"TESSARY_HTTPS_STAND_INS");
    if (!folder || !*folder || !std::filesystem::exists(std::filesystem::path(folder) / "trusted" / "port"))
        throw std::runtime_error(
            "the HTTPS test servers are not running: run the Windows tests with scripts/test-windows.sh or "
            "ctest --preset windows-tests, or start them with tests/support/https_stand_ins.sh and set "
            "TESSARY_HTTPS_STAND_INS to their folder");
    return folder;
}

TestCertificate stand_in_certificate(const std::filesystem::path& server_folder) {
    return {server_folder / "certificate.crt", server_folder / "certificate.key"};
}

}  // namespace

TestCertificate TestCertificate::generate(const std::filesystem::path&, const std::string&) {
    throw std::runtime_error("the Windows tests use the certificates of tests/support/https_stand_ins.sh");
}

const TestCertificates& TestCertificates::shared() {
    static const TestCertificates made{stand_in_certificate(stand_ins_folder() / "trusted"),
                                       stand_in_certificate(stand_ins_folder() / "untrusted")};
    return made;
}

HttpsTestServer::HttpsTestServer(const TestCertificate& certificate, const std::filesystem::path&) {
    // The server's own files stand beside its certificate.
    const std::filesystem::path server_folder = certificate.certificate.parent_path();
    routes_file_ = server_folder / "routes.json";
    request_log_ = server_folder / "requests.log";
    std::ifstream port_file(server_folder / "port");
    if (!(port_file >> port_))
        throw std::runtime_error("no HTTPS test server uses " + certificate.certificate.string());
    set_routes(Json::object());
    requests_before_ = std::filesystem::file_size(request_log_);
}

HttpsTestServer::~HttpsTestServer() {
    try {
        set_routes(Json::object());
    } catch (const std::exception&) {
        // The next instance resets the routes all the same.
    }
}

int unused_local_port() {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("cannot start Winsock");
    const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    const bool bound = socket != INVALID_SOCKET &&
                       ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (socket != INVALID_SOCKET) ::closesocket(socket);
    ::WSACleanup();
    if (!bound) throw std::runtime_error("cannot find a free port on 127.0.0.1");
    return ntohs(address.sin_port);
}

}  // namespace tessary::test
