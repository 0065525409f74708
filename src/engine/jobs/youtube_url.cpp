// Cleaning YouTube addresses before a single-item download: a watch address
// keeps only its video id, other YouTube addresses lose query and fragment, so
// that yt-dlp fetches the one video and not the playlist or mix around it.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "engine/jobs/youtube_url.hpp"

namespace tessary::engine::utils {
namespace {

// Any host containing one of these counts as YouTube: the main domain
// without a subdomain matches "www.", "m." and "music." too.
constexpr std::string_view YOUTUBE_HOSTS[] = {"youtube.com", "youtu.be"};

// The parts of an address: scheme://netloc/path;params?query#fragment.
struct UrlParts {
    std::string scheme;
    std::string netloc;
    std::string path;
    std::string params;
    std::string query;
    std::string fragment;
};

bool starts_like_web_address(const std::string& url) {
    std::wstring wide = utf8::to_wide(utf8::sanitize(url));
    std::size_t first = 0;
    while (first < wide.size() && utf8::is_white_space(static_cast<char32_t>(wide[first]))) ++first;
    std::wstring_view rest = std::wstring_view(wide).substr(first);
    return rest.starts_with(L"http:") || rest.starts_with(L"https://");
}

bool is_scheme(std::string_view text) {
    if (text.empty() || !ascii::is_letter(text[0])) return false;
    for (char c : text) {
        bool allowed = ascii::is_letter_or_digit(c) || c == '+' || c == '-' || c == '.';
        if (!allowed) return false;
    }
    return true;
}

// Leading control characters and spaces go; tabs and line breaks go wherever
// they stand (browsers do the same with pasted addresses).
std::string strip_unsafe_characters(std::string_view url) {
    std::size_t first = 0;
    while (first < url.size() && static_cast<unsigned char>(url[first]) <= 0x20) ++first;
    std::string out;
    for (char c : url.substr(first))
        if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    return out;
}

// Takes the text after the first `mark` off the end of `rest` and returns it.
std::string cut_after(std::string& rest, char mark) {
    std::size_t at = rest.find(mark);
    if (at == std::string::npos) return {};
    std::string tail = rest.substr(at + 1);
    rest.erase(at);
    return tail;
}

void check_brackets(const std::string& netloc) {
    bool open = netloc.find('[') != std::string::npos;
    bool close = netloc.find(']') != std::string::npos;
    if (open != close)
        throw std::invalid_argument("This address cannot be read: its host has an unmatched square bracket.");
}

UrlParts split_url(std::string_view url) {
    UrlParts parts;
    std::string rest = strip_unsafe_characters(url);
    std::size_t colon = rest.find(':');
    if (colon != std::string::npos && is_scheme(std::string_view(rest).substr(0, colon))) {
        parts.scheme = rest.substr(0, colon);
        rest.erase(0, colon + 1);
    }
    if (rest.starts_with("//")) {
        std::size_t end = rest.find_first_of("/?#", 2);
        if (end == std::string::npos) end = rest.size();
        parts.netloc = rest.substr(2, end - 2);
        rest.erase(0, end);
        check_brackets(parts.netloc);
    }
    parts.fragment = cut_after(rest, '#');
    parts.query = cut_after(rest, '?');
    std::size_t last_segment = rest.rfind('/');
    std::size_t semicolon = rest.find(';', last_segment == std::string::npos ? 0 : last_segment);
    if (semicolon != std::string::npos) {
        parts.params = rest.substr(semicolon + 1);
        rest.erase(semicolon);
    }
    parts.path = rest;
    return parts;
}

std::string join_url(const UrlParts& parts, const std::string& query) {
    std::string url = parts.scheme + "://" + parts.netloc + parts.path;
    if (!parts.params.empty()) url += ";" + parts.params;
    if (!query.empty()) url += "?" + query;
    return url;
}

// "+" as a space, then percent escapes as UTF-8 bytes; bytes that do not make
// valid UTF-8 become U+FFFD. Escapes are decoded together with the ASCII
// around them ("%C3%A9" is one "é"); a non-ASCII character in the text itself
// ends such a run, so "%C3é" gives U+FFFD and "é".
std::string decode_form_component(std::string_view text) {
    std::string out;
    std::string run;  // bytes of the current ASCII-and-escapes run
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            out += utf8::sanitize(run);
            run.clear();
            std::size_t end = i;
            while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) ++end;
            out += utf8::sanitize(text.substr(i, end - i));
            i = end - 1;
        } else if (c == '%' && i + 2 < text.size() && ascii::is_hex_digit(text[i + 1]) &&
                   ascii::is_hex_digit(text[i + 2])) {
            int value = ascii::hex_digit_value(text[i + 1]) * 16 + ascii::hex_digit_value(text[i + 2]);
            run.push_back(static_cast<char>(value));
            i += 2;
        } else {
            run.push_back(c == '+' ? ' ' : c);
        }
    }
    return out + utf8::sanitize(run);
}

std::string encode_form_component(std::string_view text) {
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (ascii::is_letter_or_digit(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(c);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(ascii::upper_hex_digits[byte >> 4]);
            out.push_back(ascii::upper_hex_digits[byte & 0x0F]);
        }
    }
    return out;
}

// The first non-empty value of the query parameter "v", if any.
std::optional<std::string> video_id(const std::string& query) {
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        std::string_view piece = std::string_view(query).substr(start, end - start);
        std::size_t equals = piece.find('=');
        if (equals != std::string_view::npos && equals + 1 < piece.size()) {
            std::string name = decode_form_component(piece.substr(0, equals));
            if (name == "v") return decode_form_component(piece.substr(equals + 1));
        }
        start = end + 1;
    }
    return std::nullopt;
}

bool is_youtube_host(const std::string& netloc) {
    for (std::string_view host : YOUTUBE_HOSTS)
        if (netloc.find(host) != std::string::npos) return true;
    return false;
}

}  // namespace

bool is_youtube_address(const std::string& url) {
    if (url.empty() || !starts_like_web_address(url)) return false;
    try {
        return is_youtube_host(split_url(url).netloc);
    } catch (const std::invalid_argument&) {
        return false;
    }
}

std::string clean_youtube_url(const std::string& url) {
    if (url.empty() || !starts_like_web_address(url)) return url;
    UrlParts parts = split_url(url);
    if (!is_youtube_host(parts.netloc)) return url;
    if (parts.path.find("watch") != std::string::npos) {
        std::optional<std::string> id = video_id(parts.query);
        if (!id) return url;
        return join_url(parts, "v=" + encode_form_component(*id));
    }
    if (!parts.path.empty()) return join_url(parts, "");
    return url;
}

}  // namespace tessary::engine::utils
