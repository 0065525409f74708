#pragma once
// Reads yt-dlp's "[download]" lines and makes progress records of them.
#include <optional>
#include <string>

#include "base/json.hpp"

namespace tessary::engine {

// The progress record for a percentage line, or nothing for any other line.
// A percentage line, trimmed of white space, begins with "[download]" and
// holds digits, a dot, digits and "%". The record is
// {"status": "downloading", "_percent_str", "_speed_str", "_eta_str"}, with
// "..." for a speed or remaining time the line does not give. Digits, white
// space and word characters are Unicode ones. `line` is UTF-8; a broken
// sequence in it counts as U+FFFD, a character of no class, so the record
// is made of whole characters of the line. Takes time in proportion to the
// line's length. Safe to call from several threads at once.
std::optional<Json> parse_progress_line(const std::string& line);

}  // namespace tessary::engine
