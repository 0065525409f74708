#include "engine/cookies/sign_in_cookies.hpp"

#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <tuple>

#include "base/ascii.hpp"
#include "platform/files.hpp"

namespace tessary::engine {

namespace {

constexpr std::uintmax_t max_time_file_bytes = 4096;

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

// The cookies given, each key (domain, path and name, as a browser keys
// them) once: a later cookie takes an earlier one's place.
std::vector<Cookie> last_of_each_key(const std::vector<Cookie>& cookies) {
    using Key = std::tuple<std::string, std::string, std::string>;
    std::map<Key, std::size_t> index;
    std::vector<Cookie> unique;
    for (const Cookie& cookie : cookies) {
        auto [at, added] = index.try_emplace(Key{cookie.domain, cookie.path, cookie.name}, unique.size());
        if (added) unique.push_back(cookie);
        else unique[at->second] = cookie;
    }
    return unique;
}

// What the page is told of one site's cookies.
struct SiteSummary {
    std::size_t cookies = 0;
    std::size_t expired = 0;
    std::size_t session = 0;
    std::int64_t earliest_expiry = 0;  // 0: no cookie still good has a date
    bool never_ends = false;           // one still good ends after last_dated_expiry

    void add(const Cookie& cookie, std::int64_t now) {
        ++cookies;
        if (cookie.expires <= 0) ++session;
        else if (has_run_out(cookie, now)) ++expired;
        else if (cookie.expires > last_dated_expiry) never_ends = true;
        else if (earliest_expiry == 0 || cookie.expires < earliest_expiry) earliest_expiry = cookie.expires;
    }

    const char* expiry() const {
        if (earliest_expiry > 0) return "date";
        if (never_ends) return "never";
        if (session > 0) return "session";
        return "expired";
    }
};

}  // namespace

SignInCookies::SignInCookies(std::filesystem::path program_data) : program_data_(std::move(program_data)) {}

std::filesystem::path SignInCookies::profile_folder() const { return program_data_ / "signin-profile"; }

std::filesystem::path SignInCookies::cookie_file() const { return program_data_ / "signin-cookies.txt"; }

std::filesystem::path SignInCookies::_time_file() const { return program_data_ / "signin-cookies.json"; }

void SignInCookies::_record_sign_in_time() {
    Json record = Json::object();
    record["signed_in_at"] = seconds_now();
    const std::string text = record.dump();
    platform::write_file_atomically(_time_file(), [&text](platform::OutputFile& out) {
        out.restrict_to_owner();
        out.write(text);
    });
}

CookieMerge SignInCookies::merge(const std::vector<Cookie>& cookies) {
    std::lock_guard lock(mutex_);
    CookieMerge merge;
    std::set<std::string> given_sites, written_sites;
    std::vector<Cookie> given;
    for (Cookie& cookie : last_of_each_key(cookies)) {
        given_sites.insert(site_of(cookie.domain));
        if (!fits_cookie_file(cookie)) {
            ++merge.left_out;
            continue;
        }
        written_sites.insert(site_of(cookie.domain));
        given.push_back(std::move(cookie));
    }
    merge.written = given.size();
    merge.sites = written_sites.size();

    std::vector<Cookie> kept;
    std::error_code ignored;
    if (std::filesystem::exists(cookie_file(), ignored)) {
        for (Cookie& cookie : read_cookie_file(cookie_file()).cookies)
            if (!given_sites.contains(site_of(cookie.domain))) kept.push_back(std::move(cookie));
    }
    kept.insert(kept.end(), std::make_move_iterator(given.begin()), std::make_move_iterator(given.end()));
    std::filesystem::create_directories(program_data_);
    write_cookie_file(cookie_file(), kept);
    _record_sign_in_time();
    return merge;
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

    const std::int64_t now = seconds_now();
    std::map<std::string, SiteSummary> sites;
    for (const Cookie& cookie : read_cookie_file(cookie_file()).cookies) sites[site_of(cookie.domain)].add(cookie, now);
    for (const auto& [domain, site] : sites) {
        Json entry = Json::object();
        entry["domain"] = domain;
        entry["cookies"] = site.cookies;
        entry["expired"] = site.expired;
        entry["expiry"] = site.expiry();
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
