#include "engine/tools/tool_catalogue.hpp"

#include <algorithm>

#include "base/ascii.hpp"
#include "platform/environment.hpp"

namespace tessary::engine {

namespace {

// yt-dlp's releases from this day on refuse a deno older than
// deno_for_recent_ytdlp.
constexpr std::chrono::year_month_day first_ytdlp_needing_recent_deno{std::chrono::year(2026), std::chrono::June,
                                                                     std::chrono::day(1)};
constexpr const char* deno_for_recent_ytdlp = "2.3.0";

// Numbers of a dotted version, for comparing "2026.12.10" with
// "2026.12.01.232950"; parts that are not numbers count as 0.
std::vector<long> version_numbers(std::string_view version) {
    std::vector<long> numbers;
    std::size_t at = 0;
    while (at <= version.size()) {
        const std::size_t dot = std::min(version.find('.', at), version.size());
        const std::string_view part = version.substr(at, dot - at);
        const bool digits = !part.empty() && part.size() < 10 && std::all_of(part.begin(), part.end(), ascii::is_digit);
        numbers.push_back(digits ? std::stol(std::string(part)) : 0);
        at = dot + 1;
    }
    return numbers;
}

}  // namespace

std::string_view tool_name(ToolId tool) {
    switch (tool) {
        case ToolId::ytdlp: return "yt-dlp";
        case ToolId::gallerydl: return "gallery-dl";
        case ToolId::ffmpeg: return "ffmpeg";
        case ToolId::deno: return "deno";
    }
    return "";
}

std::optional<ToolId> tool_from_name(std::string_view name) {
    for (ToolId tool : all_tools) {
        if (tool_name(tool) == name) return tool;
    }
    return std::nullopt;
}

std::vector<std::string> tool_file_names(ToolId tool) {
    if (tool == ToolId::ffmpeg) return {platform::executable_file_name("ffmpeg"), platform::executable_file_name("ffprobe")};
    return {platform::executable_file_name(tool_name(tool))};
}

std::string version_argument(ToolId tool) { return tool == ToolId::ffmpeg ? "-version" : "--version"; }

bool released_as_archive(ToolId tool) { return tool == ToolId::ffmpeg || tool == ToolId::deno; }

std::optional<std::chrono::sys_days> release_date(std::string_view version) {
    auto number = [](std::string_view digits) {
        int value = 0;
        for (char c : digits) {
            if (!ascii::is_digit(c)) return -1;
            value = value * 10 + (c - '0');
        }
        return value;
    };
    auto date = [](int year, int month, int day) -> std::optional<std::chrono::sys_days> {
        const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                              std::chrono::day(static_cast<unsigned>(day))};
        if (year < 2000 || month < 1 || day < 1 || !ymd.ok()) return std::nullopt;
        return std::chrono::sys_days(ymd);
    };
    // yt-dlp: "YYYY.MM.DD", perhaps with ".N" after it.
    if (version.size() >= 10 && version[4] == '.' && version[7] == '.' &&
        (version.size() == 10 || version[10] == '.')) {
        return date(number(version.substr(0, 4)), number(version.substr(5, 2)), number(version.substr(8, 2)));
    }
    // ffmpeg's builds: "...-YYYYMMDD" at the end.
    if (version.size() > 9 && version[version.size() - 9] == '-') {
        const std::string_view digits = version.substr(version.size() - 8);
        return date(number(digits.substr(0, 4)), number(digits.substr(4, 2)), number(digits.substr(6, 2)));
    }
    return std::nullopt;
}

std::optional<std::string> deno_needed_by(std::string_view ytdlp_version) {
    const std::optional<std::chrono::sys_days> released = release_date(ytdlp_version);
    if (!released || *released < std::chrono::sys_days(first_ytdlp_needing_recent_deno)) return std::nullopt;
    return deno_for_recent_ytdlp;
}

bool version_older(std::string_view version, std::string_view other) {
    return version_numbers(version) < version_numbers(other);
}

}  // namespace tessary::engine
