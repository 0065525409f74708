#include "engine/store/program_settings.hpp"

#include <cmath>
#include <stdexcept>
#include <string_view>

#include "base/ascii.hpp"

namespace tessary::engine {
namespace {

// The page's names of the fields, which every refusal begins with.
constexpr const char* skip_field = "Skip what was downloaded before";
constexpr const char* speed_field = "Speed limit";
constexpr const char* sleep_requests_field = "Pause between requests";
constexpr const char* sleep_items_field = "Pause before each download";
constexpr const char* proxy_field = "Proxy";

constexpr std::size_t max_speed_limit_bytes = 16;
constexpr std::string_view proxy_schemes[] = {"http://", "https://", "socks5://"};

// A value quoted in a refusal: at most a few dozen characters of it.
std::string quoted(const std::string& text) {
    constexpr std::size_t shown = 40;
    return "\"" + (text.size() > shown ? text.substr(0, shown) + "…" : text) + "\"";
}

bool is_unreserved(char c) { return ascii::is_letter_or_digit(c) || std::string_view("-._~").find(c) != std::string_view::npos; }

// "user:password" of an address: unreserved characters, %XX and the
// sub-delimiters, with ":" between the name and the password.
bool is_user_info(std::string_view text) {
    if (text.empty() || text.front() == ':') return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size() || !ascii::is_hex_digit(text[i + 1]) || !ascii::is_hex_digit(text[i + 2]))
                return false;
            i += 2;
        } else if (!is_unreserved(c) && std::string_view("!$&'()*+,;=:").find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// A host name of letters, digits and hyphens in dotted labels, an IPv4
// address (which is such a name too) or an IPv6 address in brackets.
bool is_host(std::string_view host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        const std::string_view inside = host.substr(1, host.size() - 2);
        if (inside.find(':') == std::string_view::npos) return false;
        for (char c : inside)
            if (!ascii::is_hex_digit(c) && c != ':' && c != '.') return false;
        return true;
    }
    if (host.empty() || host.size() > 253) return false;
    std::size_t label_start = 0;
    for (std::size_t i = 0; i <= host.size(); ++i) {
        if (i < host.size() && host[i] != '.') {
            if (!ascii::is_letter_or_digit(host[i]) && host[i] != '-') return false;
            continue;
        }
        const std::string_view label = host.substr(label_start, i - label_start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        label_start = i + 1;
    }
    return true;
}

bool is_port(std::string_view port) {
    if (port.empty() || port.size() > 5) return false;
    int value = 0;
    for (char c : port) {
        if (!ascii::is_digit(c)) return false;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 65535;
}

// Where the "user:password@" part of a proxy address ends (after its "@"),
// or 0 when it has none.
std::size_t credentials_end(const std::string& proxy) {
    const std::size_t scheme_end = proxy.find("://");
    if (scheme_end == std::string::npos) return 0;
    const std::size_t authority = scheme_end + 3;
    const std::size_t at = proxy.rfind('@');
    if (at == std::string::npos || at < authority) return 0;
    return at + 1;
}

std::string proxy_words(const std::string& text, const std::string& why) {
    return std::string(proxy_field) + ": " + quoted(redacted_proxy(text)) + " " + why;
}

const char* proxy_form = "Write it as http://host:port, https://host:port or socks5://host:port.";

bool boolean_value(const Json& value, const char* field) {
    if (value.is_null()) return false;
    if (!value.is_boolean()) throw std::invalid_argument(std::string(field) + ": choose on or off.");
    return value.get<bool>();
}

int seconds_value(const Json& value, const char* field) {
    if (value.is_null()) return 0;
    const std::string words = std::string(field) + ": write a whole number of seconds from 0 to " +
                              std::to_string(max_sleep_seconds) + ".";
    if (!value.is_number()) throw std::invalid_argument(words);
    const double seconds = value.get<double>();
    if (!std::isfinite(seconds) || seconds < 0 || seconds > max_sleep_seconds || seconds != std::floor(seconds))
        throw std::invalid_argument(words);
    return static_cast<int>(seconds);
}

std::string text_value(const Json& value, const char* field) {
    if (value.is_null()) return "";
    if (!value.is_string()) throw std::invalid_argument(std::string(field) + ": write it as text.");
    return value.get<std::string>();
}

// A checked speed limit, its unit in capitals.
std::string speed_limit_value(const Json& value) {
    std::string text = text_value(value, speed_field);
    if (auto problem = speed_limit_problem(text)) throw std::invalid_argument(*problem);
    if (!text.empty()) text.back() = ascii::to_upper(text.back());
    return text;
}

std::string proxy_value(const Json& value) {
    std::string text = text_value(value, proxy_field);
    if (auto problem = proxy_problem(text)) throw std::invalid_argument(*problem);
    return text;
}

// Sets the one key of `settings` from `value`; throws for a key it does not know.
void apply(ProgramSettings& settings, const std::string& key, const Json& value) {
    if (key == "skip_downloaded") settings.skip_downloaded = boolean_value(value, skip_field);
    else if (key == "speed_limit") settings.speed_limit = speed_limit_value(value);
    else if (key == "sleep_requests") settings.sleep_requests = seconds_value(value, sleep_requests_field);
    else if (key == "sleep_items") settings.sleep_items = seconds_value(value, sleep_items_field);
    else if (key == "proxy") settings.proxy = proxy_value(value);
    else throw std::invalid_argument("There is no program-wide setting \"" + key + "\".");
}

}  // namespace

Json ProgramSettings::to_json() const {
    return {{"skip_downloaded", skip_downloaded},
            {"speed_limit", speed_limit},
            {"sleep_requests", sleep_requests},
            {"sleep_items", sleep_items},
            {"proxy", proxy}};
}

std::optional<std::string> speed_limit_problem(const std::string& text) {
    if (text.empty()) return std::nullopt;
    const std::string words = std::string(speed_field) + ": " + quoted(text) +
                              " is not a speed. Write a number with K, M or G after it, such as 500K, 2M or 1.5M.";
    if (text.size() > max_speed_limit_bytes) return words;
    const char unit = ascii::to_upper(text.back());
    if (unit != 'K' && unit != 'M' && unit != 'G') return words;
    const std::string_view number(text.data(), text.size() - 1);
    const std::size_t point = number.find('.');
    const std::string_view whole = number.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : number.substr(point + 1);
    auto digits = [](std::string_view part) {
        for (char c : part)
            if (!ascii::is_digit(c)) return false;
        return true;
    };
    if (whole.empty() || !digits(whole) || !digits(fraction) || (point != std::string_view::npos && fraction.empty()))
        return words;
    if (number.find_first_not_of("0.") == std::string_view::npos)
        return std::string(speed_field) + ": a limit of 0 would stop every download; leave the field empty for none.";
    return std::nullopt;
}

std::optional<std::string> proxy_problem(const std::string& text) {
    if (text.empty()) return std::nullopt;
    if (text.size() > max_proxy_bytes) return std::string(proxy_field) + ": the address is too long.";
    std::string_view rest;
    for (std::string_view scheme : proxy_schemes)
        if (std::string_view(text).starts_with(scheme)) rest = std::string_view(text).substr(scheme.size());
    if (rest.data() == nullptr)
        return proxy_words(text, "does not begin with http://, https:// or socks5://. " + std::string(proxy_form));
    if (rest.ends_with('/')) rest.remove_suffix(1);
    const std::size_t at = rest.rfind('@');
    if (at != std::string_view::npos) {
        if (!is_user_info(rest.substr(0, at)))
            return proxy_words(text, "has a user name or password that cannot be read.");
        rest = rest.substr(at + 1);
    }
    // The port is after the last ":" outside an IPv6 address's brackets.
    std::string_view host = rest;
    const std::size_t colon = rest.rfind(':');
    if (colon != std::string_view::npos && (rest.front() != '[' || colon > rest.rfind(']'))) {
        if (!is_port(rest.substr(colon + 1)))
            return proxy_words(text, "has a port that is not a number from 1 to 65535.");
        host = rest.substr(0, colon);
    }
    if (!is_host(host)) return proxy_words(text, "has no host name or address that can be read. " + std::string(proxy_form));
    return std::nullopt;
}

ProgramSettings changed_program_settings(const ProgramSettings& current, const Json& changes) {
    if (!changes.is_object()) throw std::invalid_argument("The program-wide settings must be a record of keys and values.");
    ProgramSettings changed = current;
    for (const auto& [key, value] : changes.items()) apply(changed, key, value);
    return changed;
}

ProgramSettings program_settings_from_store(const Json& all_settings) {
    ProgramSettings settings;
    const auto group = all_settings.find(program_settings_group);
    if (group == all_settings.end() || !group->is_object()) return settings;
    for (const auto& [key, value] : group->items()) {
        try {
            apply(settings, key, value);
        } catch (const std::invalid_argument&) {
            // The key keeps its default: a hand-edited file refuses no download.
        }
    }
    return settings;
}

std::string redacted_proxy(const std::string& proxy) {
    const std::size_t end = credentials_end(proxy);
    if (end == 0) return proxy;
    return proxy.substr(0, proxy.find("://") + 3) + "***@" + proxy.substr(end);
}

std::string without_proxy_credentials(std::string text, const std::string& proxy) {
    const std::size_t end = credentials_end(proxy);
    if (end == 0) return text;
    const std::size_t start = proxy.find("://") + 3;
    const std::string credentials = proxy.substr(start, end - start);
    for (std::size_t at = text.find(credentials); at != std::string::npos; at = text.find(credentials, at + 4))
        text.replace(at, credentials.size(), "***@");
    return text;
}

}  // namespace tessary::engine
