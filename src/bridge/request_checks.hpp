#pragma once
// The checks every request to the loopback server passes. The server is
// reachable by every local process and by every web page the user opens, so
// nothing here trusts the request.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace tessary::bridge {

// Exactly "127.0.0.1:PORT" or "localhost:PORT": any other name may be a DNS
// rebinding of a foreign site onto our address.
bool host_allowed(std::string_view host, unsigned short port);

// Exactly the origin of a page this server served ("http://127.0.0.1:PORT" or
// "http://localhost:PORT"); a missing origin is refused too.
bool origin_allowed(std::string_view origin, unsigned short port);

// Compares in time that does not depend on where the texts differ.
bool token_matches(std::string_view given, std::string_view expected);

// The value of `name` in the target's query, percent-decoded; nullopt when
// absent or badly encoded.
std::optional<std::string> query_parameter(std::string_view target, std::string_view name);

// The target's path without its query.
std::string_view target_path(std::string_view target);

// Decodes %XX escapes once; nullopt for a malformed escape.
std::optional<std::string> percent_decode(std::string_view text);

// The file under `web_folder` that `target` names ("/" names index.html), or
// nullopt when the path is malformed or would leave the folder: "..",
// backslashes, NUL, colons and absolute paths are refused after decoding.
std::optional<std::filesystem::path> static_file_path(const std::filesystem::path& web_folder,
                                                      std::string_view target);

// The Content-Type for a served file, by extension.
std::string_view content_type(const std::filesystem::path& file);

// The one reading of a number a page sends: a whole number from `lowest` to
// `highest`. A page's numbers are doubles, so 2.0 counts and nothing beyond
// 2^53 does, whichever of JSON's forms (signed, unsigned, fraction) the
// reader gave it; 18446744073709551615 is no -1. Throws
// std::invalid_argument "<what> must be a whole number from L to H, not V."
// for anything else.
std::int64_t whole_number(const Json& value, std::int64_t lowest, std::int64_t highest, const std::string& what);
// The same reading for a caller with words of its own: nullopt for anything
// whole_number() refuses.
std::optional<std::int64_t> whole_number_in(const Json& value, std::int64_t lowest, std::int64_t highest);

// The largest whole number a page's number carries exactly (2^53 - 1).
inline constexpr std::int64_t largest_page_integer = (std::int64_t{1} << 53) - 1;

// 128 random bits as 32 hexadecimal digits.
std::string random_token();

}  // namespace tessary::bridge
