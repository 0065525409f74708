#pragma once
// The settings that hold for every download, whichever tab or the queue
// starts it: whether what was saved before is skipped, how fast the tools
// may download, how long they pause, and the proxy they go through. Kept by
// the settings store under the group "program", one key each; this is the
// one place that says their keys, defaults and what each may hold.
#include <optional>
#include <string>

#include "base/json.hpp"

namespace tessary::engine {

// The settings store's group of these settings.
inline constexpr const char* program_settings_group = "program";

// The longest pause either sleep may ask for, in seconds.
inline constexpr int max_sleep_seconds = 3600;
// The longest proxy address taken: far beyond any real one.
inline constexpr std::size_t max_proxy_bytes = 2048;

struct ProgramSettings {
    // "skip_downloaded": the tools keep an archive of what they saved and
    // skip it the next time.
    bool skip_downloaded = false;
    // "speed_limit": bytes per second, as the tools take it ("500K", "2M",
    // "1.5G"); "" for no limit.
    std::string speed_limit;
    // "sleep_requests": seconds between the requests that look a page up.
    int sleep_requests = 0;
    // "sleep_items": seconds before each file is downloaded.
    int sleep_items = 0;
    // "proxy": "http://", "https://" or "socks5://" with a host and an
    // optional port (and optional "user:password@"); "" for none.
    std::string proxy;

    // {"skip_downloaded", "speed_limit", "sleep_requests", "sleep_items", "proxy"}
    Json to_json() const;
    bool operator==(const ProgramSettings&) const = default;
};

// `current` with the keys `changes` holds (an object; keys it lacks keep
// their value, a null value takes the default). Throws std::invalid_argument
// in the user's words, naming the field, for a key it does not know or a
// value that is not valid; nothing is changed then.
ProgramSettings changed_program_settings(const ProgramSettings& current, const Json& changes);

// The settings in the store's whole record (its "program" group). A value
// the store holds that is not valid (a file edited by hand) takes its
// default, key by key: a download is never refused for it.
ProgramSettings program_settings_from_store(const Json& all_settings);

// Why `text` is not a speed limit, a proxy address, ...: the words of the
// refusal, naming the field; none when it is valid. The speed limit's text
// comes back with its unit in capitals.
std::optional<std::string> speed_limit_problem(const std::string& text);
std::optional<std::string> proxy_problem(const std::string& text);

// The proxy address with its "user:password@" as "***@": what a log may show.
std::string redacted_proxy(const std::string& proxy);
// `text` with every copy of the proxy's "user:password@" part replaced by
// "***@" (nothing changes for a proxy without one).
std::string without_proxy_credentials(std::string text, const std::string& proxy);

}  // namespace tessary::engine
