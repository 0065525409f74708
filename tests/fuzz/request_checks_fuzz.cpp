// The checks on every request to the loopback server. The input is tried as
// a request target (static path and token in the query), as a Host header
// and as an Origin header: only the exact allowed values pass, and no static
// path leads out of the web folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "bridge/request_checks.hpp"
#include "fuzz_check.hpp"

using namespace tessary::bridge;
using tessary::fuzz::check;

namespace {

constexpr unsigned short kPort = 8765;
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

void check_static_path(std::string_view target) {
    const std::filesystem::path web_folder = "/srv/web";
    auto file = static_file_path(web_folder, target);
    if (!file) return;
    const std::filesystem::path relative = file->lexically_relative(web_folder);
    check(!relative.empty() && *relative.begin() != ".." && relative.is_relative(), "a static file stays in the web folder");
    for (const auto& part : relative) check(part != ".." && part != "." && !part.empty(), "a static path has no dot segments");
    check(web_folder / relative == *file, "a static file is the web folder joined with its path");
    check(!content_type(*file).empty(), "every file has a content type");
}

void check_token(std::string_view target) {
    auto token = query_parameter(target, "token");
    if (!token) return;
    check(token_matches(*token, kToken) == (*token == kToken), "only the exact token matches");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_static_path(input);
    check_token(input);
    check(token_matches(input, kToken) == (input == kToken), "only the exact token matches");
    const std::string port = std::to_string(kPort);
    check(host_allowed(input, kPort) == (input == "127.0.0.1:" + port || input == "localhost:" + port),
          "only our own address passes as Host");
    check(origin_allowed(input, kPort) == (input == "http://127.0.0.1:" + port || input == "http://localhost:" + port),
          "only our own page passes as Origin");
    return 0;
}
