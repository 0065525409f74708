#pragma once
// One browser cookie, as a Netscape cookie file holds it: what a sign-in
// window reads from its browser, what an import reads from another
// browser's store, and what the cookie file writer takes.
#include <chrono>
#include <cstdint>
#include <string>

namespace tessary::engine {

struct Cookie {
    // The host the cookie belongs to, with its leading dot when it is sent to
    // the host's subdomains too (".example.com").
    std::string domain;
    bool include_subdomains = false;
    std::string path = "/";
    bool secure = false;
    bool http_only = false;
    // Seconds since 1970 (UTC) when the cookie ends; 0 for a session cookie,
    // which the browser keeps until it closes.
    std::int64_t expires = 0;
    std::string name;
    std::string value;
};

// Whether the cookie's end has come at `now` (seconds since 1970, UTC): a
// browser would no longer send it, so no tool is given it either.
inline bool has_run_out(const Cookie& cookie, std::int64_t now) { return cookie.expires > 0 && cookie.expires <= now; }

// Seconds since 1970 (UTC), by the system's clock.
inline std::int64_t seconds_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace tessary::engine
