// What both systems' HTTPS test servers share: the routes file the server
// reads on each request, its address and its request log.
#include <fstream>

#include "https_test_server.hpp"

namespace tessary::test {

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
    std::ifstream log(request_log_, std::ios::binary);
    log.seekg(static_cast<std::streamoff>(requests_before_));
    for (std::string line; std::getline(log, line);) paths.push_back(line);
    return paths;
}

}  // namespace tessary::test
