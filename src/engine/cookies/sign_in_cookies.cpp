#include "engine/cookies/sign_in_cookies.hpp"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <tuple>

#include "base/ascii.hpp"
#include "platform/files.hpp"

namespace tessary::engine {

namespace {

constexpr std::uintmax_t max_time_file_bytes = 4096;

std::int64_t seconds_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string site_of(const std::string& domain) {
    std::string site = domain.starts_with('.') ? domain.substr(1) : domain;
    for (char& c : site) c = ascii::to_lower(c);
    return site;
}

std::optional<std::int64_t> read_signed_in_time(const std::filesystem::path& file) {
    try {
        platform::InputFile in(file);
        if (in.size() > max_time_file_bytes) return std::nullopt;
        std::string text(static_cast<std::size_t>(in.size()), '\0');
        text.resize(in.read_at(0, text.data(), text.size()));
        const Json record = parse_outside_json(text);
        const auto time = record.find("signed_in_at");
        if (time == record.end() || !time->is_number_integer()) return std::nullopt;
        return time->get<std::int64_t>();
    } catch (const std::exception&) {
        return std::nullopt;  // missing or unreadable: the time is unknown
    }
}

}  // namespace

SignInCookies::SignInCookies(std::filesystem::path program_data) : program_data_(std::move(program_data)) {}

std::filesystem::path SignInCookies::profile_folder() const { return program_data_ / "signin-profile"; }

std::filesystem::path SignInCookies::cookie_file() const { return program_data_ / "signin-cookies.txt"; }

std::filesystem::path SignInCookies::_time_file() const { return program_data_ / "signin-cookies.json"; }

CookieFileWrite SignInCookies::save(const std::vector<Cookie>& cookies) {
    std::lock_guard lock(mutex_);
    return _save(cookies);
}

CookieFileWrite SignInCookies::_save(const std::vector<Cookie>& cookies) {
    std::filesystem::create_directories(program_data_);
    const CookieFileWrite counts = write_cookie_file(cookie_file(), cookies);
    Json record = Json::object();
    record["signed_in_at"] = seconds_now();
    platform::write_file_atomically(_time_file(), record.dump());
    return counts;
}

CookieFileWrite SignInCookies::merge(const std::vector<Cookie>& cookies) {
    std::lock_guard lock(mutex_);
    std::vector<Cookie> merged;
    std::error_code ignored;
    if (std::filesystem::exists(cookie_file(), ignored)) {
        CookieFileRead current = read_cookie_file(cookie_file());
        merged = std::move(current.cookies);
    }
    // Keyed as a browser keys them; the later cookie takes the earlier's place.
    using Key = std::tuple<std::string, std::string, std::string>;
    std::map<Key, std::size_t> index;
    auto key_of = [](const Cookie& cookie) { return Key{cookie.domain, cookie.path, cookie.name}; };
    for (std::size_t i = 0; i < merged.size(); ++i) index[key_of(merged[i])] = i;
    for (const Cookie& cookie : cookies) {
        auto [at, added] = index.try_emplace(key_of(cookie), merged.size());
        if (added) merged.push_back(cookie);
        else merged[at->second] = cookie;
    }
    return _save(merged);
}

Json SignInCookies::state() const {
    std::lock_guard lock(mutex_);
    Json state = Json::object();
    std::error_code ignored;
    const bool signed_in = std::filesystem::exists(cookie_file(), ignored);
    state["signed_in"] = signed_in;
    state["signed_in_at"] = nullptr;
    state["sites"] = Json::array();
    if (!signed_in) return state;
    if (auto time = read_signed_in_time(_time_file())) state["signed_in_at"] = *time;

    struct Site {
        std::size_t cookies = 0;
        std::int64_t earliest_expiry = 0;  // 0: none has an expiry
    };
    std::map<std::string, Site> sites;
    for (const Cookie& cookie : read_cookie_file(cookie_file()).cookies) {
        Site& site = sites[site_of(cookie.domain)];
        ++site.cookies;
        if (cookie.expires > 0 && (site.earliest_expiry == 0 || cookie.expires < site.earliest_expiry))
            site.earliest_expiry = cookie.expires;
    }
    for (const auto& [domain, site] : sites) {
        Json entry = Json::object();
        entry["domain"] = domain;
        entry["cookies"] = site.cookies;
        entry["earliest_expiry"] = site.earliest_expiry > 0 ? Json(site.earliest_expiry) : Json(nullptr);
        state["sites"].push_back(std::move(entry));
    }
    return state;
}

void SignInCookies::sign_out() {
    std::lock_guard lock(mutex_);
    std::filesystem::remove(cookie_file());
    std::filesystem::remove(_time_file());
    std::filesystem::remove_all(profile_folder());
}

}  // namespace tessary::engine
