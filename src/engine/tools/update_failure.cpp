#include "engine/tools/update_failure.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace tessary::engine {

namespace {

// The words of each kind; {host}, {status}, {seconds}, {folder}, {tool} and
// {details} are filled in from the failure.
constexpr std::array<std::pair<UpdateFailureKind, std::string_view>, 11> advice_by_kind{{
    {UpdateFailureKind::unreachable, "Could not reach {host}: check your connection and try again."},
    {UpdateFailureKind::stalled, "The download stopped: no data for {seconds} s. Try again later."},
    {UpdateFailureKind::error_status, "The server {host} answered with an error (HTTP {status}). Try again later."},
    {UpdateFailureKind::insecure,
     "The secure connection to {host} could not be made or checked, so nothing was downloaded. "
     "Check the computer's date and any proxy, then try again."},
    {UpdateFailureKind::broken_off, "The connection to {host} broke off during the download. Try again."},
    {UpdateFailureKind::checksum_mismatch,
     "The downloaded {tool} does not match the checksum its release lists, so it was not installed. "
     "Try again later."},
    {UpdateFailureKind::not_a_program,
     "The file downloaded from {host} is not a program for this system, so it was not installed."},
    {UpdateFailureKind::not_writable,
     "Could not save the new {tool} in the tool folder {folder}: check that you may write to it and that "
     "the disk has room."},
    {UpdateFailureKind::bad_release, "The release information from {host} could not be read. Try again later."},
    {UpdateFailureKind::cancelled, "Update cancelled."},
    {UpdateFailureKind::other, "{details}"},
}};

// Replaces every `name` in `text`. In "Could not reach {host}" the placeholder starts at 16; once
// "github.com" is in, the search goes on at 26, behind the new text, so a value that holds its own
// placeholder cannot loop forever.
void fill(std::string& text, std::string_view name, const std::string& value) {
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
        text.replace(at, name.size(), value);
    }
}

}  // namespace

std::string failure_advice(const UpdateFailure& failure) {
    // Stays when the table has no row for the kind, so that the failure's own words are shown.
    std::string words = "{details}";
    for (const auto& [kind, advice] : advice_by_kind) {
        if (kind == failure.kind) words = advice;
    }
    fill(words, "{host}", failure.host);
    fill(words, "{status}", std::to_string(failure.status));
    fill(words, "{seconds}", std::to_string(failure.stall_limit.count()));
    fill(words, "{folder}", failure.folder);
    fill(words, "{tool}", failure.tool);
    // Filled last, so that a "{tool}" inside the failure's own words is shown as it is.
    fill(words, "{details}", failure.details);
    return words;
}

std::string host_of(const std::string& url) {
    std::size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    // In the header's example the host starts at 8 and the path at 22, which leaves
    // "github.com:443" before the port is cut off.
    const std::size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // User information goes before the port is looked for, since it may hold a colon too.
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    // A bracketed IPv6 host has colons of its own, so it ends at its bracket.
    if (authority.starts_with("[")) return authority.substr(0, authority.find(']') + 1);
    return authority.substr(0, authority.find(':'));
}

}  // namespace tessary::engine
