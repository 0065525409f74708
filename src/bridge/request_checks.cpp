#include "bridge/request_checks.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "base/ascii.hpp"
#include "base/random_hex.hpp"
#include "base/utf8.hpp"

namespace tessary::bridge {

namespace {

bool safe_relative_path(std::string_view path) {
    if (path.empty()) return false;
    // The length 3 is spelled out because a view made from the bare literal would end before the
    // NUL and leave it out of the set.
    if (path.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return false;
    std::size_t start = 0;
    // The "<=" gives a trailing slash its empty last segment: for "a/" start becomes 2, equal to
    // the size, and the path is refused. With "<" it would pass.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

std::optional<std::int64_t> whole_number_in(const Json& value, std::int64_t lowest, std::int64_t highest) {
    std::optional<std::int64_t> number;
    if (value.is_number_unsigned()) {
        const std::uint64_t given = value.get<std::uint64_t>();
        if (given <= static_cast<std::uint64_t>(largest_page_integer)) number = static_cast<std::int64_t>(given);
    } else if (value.is_number_integer()) {
        number = value.get<std::int64_t>();
    } else if (value.is_number_float()) {
        const double given = value.get<double>();
        if (std::isfinite(given) && std::trunc(given) == given &&
            std::fabs(given) <= static_cast<double>(largest_page_integer))
            number = static_cast<std::int64_t>(given);
    }
    if (!number || *number < std::max(lowest, -largest_page_integer) ||
        *number > std::min(highest, largest_page_integer))
        return std::nullopt;
    return number;
}

std::int64_t whole_number(const Json& value, std::int64_t lowest, std::int64_t highest, const std::string& what) {
    if (const std::optional<std::int64_t> number = whole_number_in(value, lowest, highest)) return *number;
    throw std::invalid_argument(what + " must be a whole number from " +
                                std::to_string(std::max(lowest, -largest_page_integer)) + " to " +
                                std::to_string(std::min(highest, largest_page_integer)) + ", not " +
                                utf8::bounded(value.dump(-1, ' ', false, Json::error_handler_t::replace), 100) + ".");
}

bool host_allowed(std::string_view host, unsigned short port) {
    std::string port_text = std::to_string(port);
    auto colon = host.rfind(':');
    // The port is compared as text, so a missing port, a leading zero or anything after the digits
    // is refused.
    if (colon == std::string_view::npos || host.substr(colon + 1) != port_text) return false;
    std::string_view name = host.substr(0, colon);
    return name == "127.0.0.1" || name == "localhost";
}

bool origin_allowed(std::string_view origin, unsigned short port) {
    constexpr std::string_view scheme = "http://";
    if (origin.substr(0, scheme.size()) != scheme) return false;
    return host_allowed(origin.substr(scheme.size()), port);
}

bool token_matches(std::string_view given, std::string_view expected) {
    if (given.size() != expected.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i) {
        // Gathers the differing bits of every pair instead of returning at the first mismatch;
        // only a difference in length ends the comparison early.
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    }
    return difference == 0;
}

std::string_view target_path(std::string_view target) {
    return target.substr(0, target.find('?'));
}

std::optional<std::string> percent_decode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        // Both digits must exist: "%4" is refused, while "%41" gives 4 * 16 + 1 = 65, "A". Decoded
        // text is not scanned again, so "%2541" gives "%41".
        if (i + 2 >= text.size()) return std::nullopt;
        int high = ascii::hex_digit_value(text[i + 1]);
        int low = ascii::hex_digit_value(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

std::optional<std::string> query_parameter(std::string_view target, std::string_view name) {
    auto question = target.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        auto eq = pair.find('=');
        // The first pair with this name decides, even when its value is badly encoded. A pair
        // without "=" is passed over.
        if (eq != std::string_view::npos && pair.substr(0, eq) == name) return percent_decode(pair.substr(eq + 1));
        // Needed to end the loop: npos + 1 wraps to 0, so remove_prefix would take nothing away.
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> static_file_path(const std::filesystem::path& web_folder,
                                                      std::string_view target) {
    std::string_view path = target_path(target);
    if (path.empty() || path.front() != '/') return std::nullopt;
    auto decoded = percent_decode(path.substr(1));
    if (!decoded) return std::nullopt;
    if (decoded->empty()) *decoded = "index.html";
    // Must follow decoding, since "%2e%2e/x" only then reads "../x". A target of "//x" leaves
    // "/x", refused for its empty first segment; as an absolute path it would make the "/"
    // operator drop web_folder.
    if (!safe_relative_path(*decoded)) return std::nullopt;
    return web_folder / std::filesystem::path(*decoded);
}

std::string_view content_type(const std::filesystem::path& file) {
    static const std::array<std::pair<std::string_view, std::string_view>, 10> types{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    std::string extension = file.extension().string();
    for (const auto& [ext, type] : types) {
        // The comparison is case-sensitive, so ".HTML" gets the fallback type.
        if (extension == ext) return type;
    }
    return "application/octet-stream";
}

std::string random_token() { return random_hex(32); }

}  // namespace tessary::bridge
