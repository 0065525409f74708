#pragma once
// A followed source: a channel, a playlist, a feed, a gallery or a profile whose new items the
// program puts into the download queue by itself, with the choices of the
// tab it was followed from. This file holds the record and the rules that
// need no tool: what a follow must give, and when a check is due.
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "engine/jobs/download_request.hpp"

namespace tessary::engine {

// What the first check takes of what the source holds already.
enum class FirstTake {
    from_now,    // nothing: only what comes later
    newest,      // the newest `first_count` items
    everything,  // all it lists, up to the listing's bound
};
std::string first_take_name(FirstTake take);
std::optional<FirstTake> first_take_from_name(const std::string& name);

// The result of a subscription's last check.
enum class CheckResult {
    never,   // not checked yet
    found,   // new items were queued (new_items of them)
    nothing, // the source had nothing new
    failed,  // the source could not be read (words say why)
};
std::string check_result_name(CheckResult result);
std::optional<CheckResult> check_result_from_name(const std::string& name);

struct Subscription {
    static constexpr int default_interval_hours = 6;
    static constexpr int lowest_interval_hours = 1;
    static constexpr int highest_interval_hours = 48;
    static constexpr int default_first_count = 10;
    static constexpr int highest_first_count = 1000;
    // Failed checks in a row after which the source is checked less often.
    static constexpr int failures_before_backing_off = 3;
    // How much less often: the interval times this, until a check works.
    static constexpr int backed_off_factor = 4;

    std::string id;
    DownloadKind kind = DownloadKind::video;  // what its items are downloaded as
    std::string address;
    Json options = Json::object();             // the tab's choices; "save_path" is its folder
    std::string name;                          // the source's title, or the address until known
    std::string thumbnail;                     // an address, or empty
    int interval_hours = default_interval_hours;
    bool paused = false;
    FirstTake first_take = FirstTake::newest;
    int first_count = default_first_count;
    bool first_check_done = false;             // the first take has been applied
    std::int64_t followed_ms = 0;
    std::int64_t last_check_ms = 0;            // 0: never
    CheckResult last_result = CheckResult::never;
    std::string last_words;                    // the last failure in the user's words, or empty
    int new_items = 0;                         // queued by the last check
    int failures_in_row = 0;

    // The record as the journal keeps it and the page sees it (without the
    // archive's counts, which the caller adds).
    Json to_json() const;
    // The record read back; nullopt for one that is not a subscription (a
    // journal edited by hand, or from a newer version without our fields).
    static std::optional<Subscription> from_json(const Json& record);
};

// The kind of download a subscription's items are: the single-item kind of
// the tab it was followed from (a playlist tab's items are single videos or
// songs, a profile's files single images). Throws std::invalid_argument for
// a kind that cannot follow.
DownloadKind item_kind(DownloadKind tab_kind);

// A whole number of hours from the page, checked. Throws
// std::invalid_argument in the user's words.
int checked_interval_hours(const Json& value);

// Whether the subscription's check is due at `now_ms`: never while paused;
// at once when it was never checked, when its interval (longer while the
// source keeps failing) has passed since the last check, and when the clock
// now says a time before that check (the clock was set back: checking once
// and starting the interval again is better than waiting for the old time
// to come round, and never loops, since the check moves last_check_ms to
// now).
bool check_due(const Subscription& subscription, std::int64_t now_ms);

// When the next check is due, for the page: 0 when due now or paused.
std::int64_t next_check_ms(const Subscription& subscription, std::int64_t now_ms);

}  // namespace tessary::engine
