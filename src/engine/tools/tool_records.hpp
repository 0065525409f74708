#pragma once
// What the tool manager remembers between runs: each tool's origin and its
// last check, and when the releases were last asked about. Kept in one small
// JSON file, written whole and atomically; a file that cannot be read, or
// is not of this shape, counts as empty and is never fatal.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::engine {

// Where a tool in the tool folder came from.
enum class ToolOrigin { unknown, bundled, debian, fetched, updated };

// "bundled", "debian", "fetched", "updated"; "" when unknown: the words of
// the record file and the page.
std::string_view origin_word(ToolOrigin origin);
// The origin of those words; unknown for any other.
ToolOrigin origin_from_word(std::string_view word);

struct ToolRecord {
    ToolOrigin origin = ToolOrigin::unknown;
    std::string last_check;  // the words of the last install, go-back or check
    bool last_check_ok = true;
    std::optional<std::int64_t> last_check_time;  // seconds since 1970 (UTC)
};

struct ToolRecords {
    std::map<std::string, ToolRecord> tools;          // by tool name ("yt-dlp")
    std::optional<std::int64_t> last_release_check;  // seconds since 1970 (UTC)

    // The records in `file`; empty when it is missing, larger than
    // max_record_file_size, not JSON or not of the shape `save` writes.
    // Members of the wrong type are left out one by one.
    static ToolRecords load(const std::filesystem::path& file);

    // Writes them with platform::write_file_atomically. Throws
    // std::system_error.
    void save(const std::filesystem::path& file) const;
};

inline constexpr std::uintmax_t max_record_file_size = 256 * 1024;

}  // namespace tessary::engine
