#include "engine/cookies/cookie_file.hpp"

#include <charconv>
#include <string>
#include <system_error>

#include "base/utf8.hpp"
#include "platform/files.hpp"

namespace tessary::engine {

namespace {

constexpr std::string_view http_only_prefix = "#HttpOnly_";
constexpr std::size_t fields_per_cookie = 7;

bool fits_field(std::string_view text) {
    return text.find_first_of("\t\r\n") == std::string_view::npos && utf8::sanitize(text) == text;
}

std::string_view flag(bool on) { return on ? "TRUE" : "FALSE"; }

std::vector<std::string_view> split_tabs(std::string_view line) {
    std::vector<std::string_view> fields;
    while (true) {
        const std::size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) return fields;
        line.remove_prefix(tab + 1);
    }
}

bool read_flag(std::string_view text, bool& value) {
    if (text == "TRUE") value = true;
    else if (text == "FALSE") value = false;
    else return false;
    return true;
}

// Empty (a session cookie) or digits, as yt-dlp accepts.
bool read_expiry(std::string_view text, std::int64_t& value) {
    value = 0;
    if (text.empty()) return true;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

class Checker {
public:
    CookieFileRead result;

    void error(std::size_t line_number, const std::string& words) {
        ++error_count_;
        if (result.errors.size() < max_cookie_file_errors)
            result.errors.push_back("line " + std::to_string(line_number) + ": " + words);
    }

    void finish() {
        if (error_count_ > result.errors.size())
            result.errors.push_back("and " + std::to_string(error_count_ - result.errors.size()) +
                                    " more lines with errors");
    }

    void read_line(std::size_t line_number, std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        Cookie cookie;
        if (line.starts_with(http_only_prefix)) {
            cookie.http_only = true;
            line.remove_prefix(http_only_prefix.size());
        }
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos || line[first] == '#' || line[first] == '$')
            return;  // a blank line or a comment, as Python's reader skips them
        if (utf8::sanitize(line) != line) return error(line_number, "not UTF-8 text");
        const std::vector<std::string_view> fields = split_tabs(line);
        if (fields.size() != fields_per_cookie)
            return error(line_number, std::to_string(fields.size()) + (fields.size() == 1 ? " field" : " fields") +
                                          " where a cookie has 7");
        cookie.domain = fields[0];
        if (cookie.domain.empty()) return error(line_number, "the cookie has no domain");
        if (!read_flag(fields[1], cookie.include_subdomains) || !read_flag(fields[3], cookie.secure))
            return error(line_number, "the second and fourth fields must be TRUE or FALSE");
        // Python's reader (yt-dlp's) refuses the whole file otherwise.
        if (cookie.include_subdomains != cookie.domain.starts_with('.'))
            return error(line_number, "the second field must be TRUE exactly when the domain begins with a dot");
        if (!read_expiry(fields[4], cookie.expires))
            return error(line_number, "the expiry (fifth field) is not a number of seconds");
        cookie.path = fields[2];
        cookie.name = fields[5];
        cookie.value = fields[6];
        result.cookies.push_back(std::move(cookie));
    }

private:
    std::size_t error_count_ = 0;
};

}  // namespace

bool fits_cookie_file(const Cookie& cookie) {
    return !cookie.domain.empty() && fits_field(cookie.domain) && fits_field(cookie.path) &&
           fits_field(cookie.name) && fits_field(cookie.value);
}

std::string cookie_file_text(const std::vector<Cookie>& cookies, CookieFileWrite& counts) {
    std::string text(cookie_file_header);
    text += "\n# Written by Tessary Downloader for the download tools; every edit is lost at the next sign-in.\n\n";
    for (const Cookie& cookie : cookies) {
        if (!fits_cookie_file(cookie)) {
            ++counts.left_out;
            continue;
        }
        std::string domain = cookie.domain;
        if (cookie.include_subdomains && !domain.starts_with('.')) domain.insert(0, 1, '.');
        if (cookie.http_only) text += http_only_prefix;
        text += domain;
        text += '\t';
        text += flag(domain.starts_with('.'));
        text += '\t';
        text += cookie.path.empty() ? "/" : cookie.path;
        text += '\t';
        text += flag(cookie.secure);
        text += '\t';
        text += std::to_string(cookie.expires > 0 ? cookie.expires : 0);
        text += '\t';
        text += cookie.name;
        text += '\t';
        text += cookie.value;
        text += '\n';
        ++counts.written;
    }
    return text;
}

CookieFileWrite write_cookie_file(const std::filesystem::path& file, const std::vector<Cookie>& cookies) {
    CookieFileWrite counts;
    const std::string text = cookie_file_text(cookies, counts);
    platform::write_file_atomically(file, [&text](platform::OutputFile& out) {
        out.restrict_to_owner();
        out.write(text);
    });
    return counts;
}

CookieFileRead read_cookie_text(std::string_view text) {
    Checker checker;
    std::size_t line_number = 0;
    while (!text.empty()) {
        ++line_number;
        if (line_number > max_cookie_file_lines) {
            checker.result.errors = {"The file is not a cookie file: it has more than " +
                                     std::to_string(max_cookie_file_lines) + " lines."};
            checker.result.cookies.clear();
            return checker.result;
        }
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line_number == 1) {
            // Python's reader looks for the format's name in the first line.
            if (!line.starts_with("# Netscape HTTP Cookie File") && !line.starts_with("# HTTP Cookie File")) {
                checker.result.errors = {"The file is not a cookie file: its first line is not \"" +
                                         std::string(cookie_file_header) + "\"."};
                return checker.result;
            }
            continue;
        }
        checker.read_line(line_number, line);
    }
    if (line_number == 0) checker.result.errors = {"The file is not a cookie file: it is empty."};
    checker.finish();
    return checker.result;
}

CookieFileRead read_cookie_file(const std::filesystem::path& file) {
    std::string text;
    try {
        platform::InputFile in(file);
        if (in.size() > max_cookie_file_bytes)
            return {{}, {"The file is not a cookie file: it is larger than " +
                         std::to_string(max_cookie_file_bytes / (1024 * 1024)) + " MiB."}};
        text.resize(static_cast<std::size_t>(in.size()));
        text.resize(in.read_at(0, text.data(), text.size()));
    } catch (const std::system_error& error) {
        return {{}, {std::string("The cookie file cannot be read: ") + error.what()}};
    }
    return read_cookie_text(text);
}

}  // namespace tessary::engine
