#include "engine/subscriptions/subscription.hpp"

#include <algorithm>
#include <stdexcept>
#include <type_traits>

namespace tessary::engine {
namespace {

constexpr std::int64_t hour_ms = 60LL * 60 * 1000;

template <typename Enum, std::size_t N>
std::optional<Enum> from_name(const std::pair<Enum, const char*> (&names)[N], const std::string& name) {
    for (const auto& [value, text] : names)
        if (name == text) return value;
    return std::nullopt;
}

template <typename Enum, std::size_t N>
std::string to_name(const std::pair<Enum, const char*> (&names)[N], Enum value) {
    for (const auto& [each, text] : names)
        if (each == value) return text;
    return names[0].second;
}

constexpr std::pair<FirstTake, const char*> first_take_names[] = {
    {FirstTake::from_now, "from_now"}, {FirstTake::newest, "newest"}, {FirstTake::everything, "everything"}};

constexpr std::pair<CheckResult, const char*> check_result_names[] = {{CheckResult::never, "never"},
                                                                       {CheckResult::found, "found"},
                                                                       {CheckResult::nothing, "nothing"},
                                                                       {CheckResult::failed, "failed"}};

std::int64_t interval_ms(const Subscription& subscription) {
    std::int64_t interval = subscription.interval_hours * hour_ms;
    if (subscription.failures_in_row >= Subscription::failures_before_backing_off)
        interval *= Subscription::backed_off_factor;
    return interval;
}

template <typename T>
T field(const Json& record, const char* key, T fallback) {
    const Json value = record.value(key, Json());
    if constexpr (std::is_same_v<T, bool>) {
        return value.is_boolean() ? value.get<bool>() : fallback;
    } else if constexpr (std::is_same_v<T, std::string>) {
        return value.is_string() ? value.get<std::string>() : fallback;
    } else {
        return value.is_number_integer() ? value.get<T>() : fallback;
    }
}

}  // namespace

std::string first_take_name(FirstTake take) { return to_name(first_take_names, take); }
std::optional<FirstTake> first_take_from_name(const std::string& name) { return from_name(first_take_names, name); }
std::string check_result_name(CheckResult result) { return to_name(check_result_names, result); }
std::optional<CheckResult> check_result_from_name(const std::string& name) {
    return from_name(check_result_names, name);
}

Json Subscription::to_json() const {
    return {{"id", id},
            {"kind", kind_name(kind)},
            {"address", address},
            {"options", options},
            {"name", name},
            {"thumbnail", thumbnail},
            {"interval_hours", interval_hours},
            {"paused", paused},
            {"first_take", first_take_name(first_take)},
            {"first_count", first_count},
            {"first_check_done", first_check_done},
            {"followed", followed_ms},
            {"last_check", last_check_ms},
            {"last_result", check_result_name(last_result)},
            {"last_words", last_words},
            {"new_items", new_items},
            {"failures_in_row", failures_in_row}};
}

std::optional<Subscription> Subscription::from_json(const Json& record) {
    if (!record.is_object()) return std::nullopt;
    Subscription subscription;
    subscription.id = field<std::string>(record, "id", "");
    subscription.address = field<std::string>(record, "address", "");
    const std::optional<DownloadKind> kind = kind_from_name(field<std::string>(record, "kind", ""));
    if (subscription.id.empty() || subscription.address.empty() || !kind) return std::nullopt;
    subscription.kind = *kind;
    const Json options = record.value("options", Json::object());
    subscription.options = options.is_object() ? options : Json::object();
    subscription.name = field<std::string>(record, "name", subscription.address);
    subscription.thumbnail = field<std::string>(record, "thumbnail", "");
    subscription.interval_hours = field<int>(record, "interval_hours", default_interval_hours);
    if (subscription.interval_hours < lowest_interval_hours || subscription.interval_hours > highest_interval_hours)
        subscription.interval_hours = default_interval_hours;
    subscription.paused = field<bool>(record, "paused", false);
    subscription.first_take =
        first_take_from_name(field<std::string>(record, "first_take", "")).value_or(FirstTake::newest);
    subscription.first_count = std::clamp(field<int>(record, "first_count", default_first_count), 0, highest_first_count);
    subscription.first_check_done = field<bool>(record, "first_check_done", false);
    subscription.followed_ms = field<std::int64_t>(record, "followed", 0);
    subscription.last_check_ms = field<std::int64_t>(record, "last_check", 0);
    subscription.last_result =
        check_result_from_name(field<std::string>(record, "last_result", "")).value_or(CheckResult::never);
    subscription.last_words = field<std::string>(record, "last_words", "");
    subscription.new_items = field<int>(record, "new_items", 0);
    subscription.failures_in_row = std::max(0, field<int>(record, "failures_in_row", 0));
    return subscription;
}

DownloadKind item_kind(DownloadKind tab_kind) {
    switch (tab_kind) {
    case DownloadKind::video:
    case DownloadKind::video_playlist: return DownloadKind::video;
    case DownloadKind::audio:
    case DownloadKind::audio_playlist: return DownloadKind::audio;
    // A gallery's or a profile's new files are each downloaded as the
    // Images tab downloads a file's address (source_listing.hpp lists them
    // with gallery-dl): the subscription's own archive then decides what is
    // new for every first take, and each file has its entry, its result and
    // its place among what is set aside. One entry for the whole profile
    // with gallery-dl's --download-archive would take only what is new as
    // well, but gallery-dl records a file there only by downloading it, so
    // "from now on" and "the newest N" could not be said to it.
    case DownloadKind::image:
    case DownloadKind::profile: return DownloadKind::image;
    }
    throw std::invalid_argument("This tab cannot follow a source.");
}

int checked_interval_hours(const Json& value) {
    if (!value.is_number_integer() || value.get<std::int64_t>() < Subscription::lowest_interval_hours ||
        value.get<std::int64_t>() > Subscription::highest_interval_hours)
        throw std::invalid_argument("The time between checks must be a whole number of hours from " +
                                    std::to_string(Subscription::lowest_interval_hours) + " to " +
                                    std::to_string(Subscription::highest_interval_hours) + ".");
    return value.get<int>();
}

bool check_due(const Subscription& subscription, std::int64_t now_ms) {
    if (subscription.paused) return false;
    if (subscription.last_check_ms == 0) return true;
    if (now_ms < subscription.last_check_ms) return true;
    return now_ms - subscription.last_check_ms >= interval_ms(subscription);
}

std::int64_t next_check_ms(const Subscription& subscription, std::int64_t now_ms) {
    if (subscription.paused || check_due(subscription, now_ms)) return 0;
    return subscription.last_check_ms + interval_ms(subscription);
}

}  // namespace tessary::engine
