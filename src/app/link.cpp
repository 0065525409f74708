#include "app/link.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "bridge/request_checks.hpp"
#include "engine/jobs/download_request.hpp"
#include "engine/jobs/tabs.hpp"

namespace tessary::app {

namespace {

namespace tabs = engine::tabs;

constexpr std::array<std::string_view, 6> link_kinds = {tabs::video,          tabs::audio, tabs::video_playlist,
                                                        tabs::audio_playlist, tabs::image, tabs::profile};
constexpr std::string_view link_start = "tessary://add";
// An address or kind quoted in the refusal's words is cut to this.
constexpr std::size_t shown_bytes = 120;

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (ascii::to_lower(text[i]) != prefix[i]) return false;
    return true;
}

// Words put together piece by piece: GCC 12 at -O3 warns falsely
// (-Wrestrict) on a literal put in front of a temporary string.
std::string joined(std::initializer_list<std::string_view> pieces) {
    std::string text;
    for (std::string_view piece : pieces) text += piece;
    return text;
}

LinkReading refused(std::string_view words) { return {std::nullopt, joined({"This link was refused: ", words})}; }

std::string shown(std::string_view text) { return joined({"\"", utf8::bounded(text, shown_bytes), "\""}); }

// Why `address` may not be shown for download, or "" when it may.
std::string address_problem(std::string_view address) {
    const bool web = starts_with_ignoring_case(address, "http://") || starts_with_ignoring_case(address, "https://");
    if (!web) return joined({"the address ", shown(address), " does not begin with http:// or https://."});
    const std::size_t host = address.find("//") + 2;
    if (host >= address.size() || address[host] == '/') return joined({"the address ", shown(address), " names no site."});
    if (address.size() > engine::max_address_bytes)
        return joined({"the address is longer than ", std::to_string(engine::max_address_bytes), " bytes."});
    if (address.find('\0') != std::string_view::npos) return "the address holds a NUL character.";
    if (address.find_first_of("\r\n") != std::string_view::npos) return "the address holds a line break.";
    if (utf8::sanitize(address) != address) return "the address is not UTF-8 text.";
    return "";
}

LinkReading read_plain_address(std::string_view argument) {
    if (std::string problem = address_problem(argument); !problem.empty()) return refused(problem);
    return {Link{tabs::video, {std::string(argument)}}, ""};
}

// The query of "tessary://add?QUERY" (also "tessary://add/?QUERY"), or
// nullopt when the link asks for anything but adding.
std::optional<std::string_view> add_query(std::string_view argument) {
    if (!starts_with_ignoring_case(argument, link_start)) return std::nullopt;
    std::string_view rest = argument.substr(link_start.size());
    if (rest.starts_with("/")) rest.remove_prefix(1);
    if (rest.empty()) return std::string_view{};
    if (rest.front() != '?') return std::nullopt;
    return rest.substr(1);
}

LinkReading read_tessary_link(std::string_view argument) {
    std::optional<std::string_view> query = add_query(argument);
    if (!query) return refused("a Tessary link begins with tessary://add?url= and this one does not.");
    Link link;
    std::optional<std::string> kind;
    while (!query->empty()) {
        const std::size_t amp = query->find('&');
        const std::string_view pair = query->substr(0, amp);
        query->remove_prefix(amp == std::string_view::npos ? query->size() : amp + 1);
        const std::size_t eq = pair.find('=');
        const std::string_view key = pair.substr(0, eq);
        if (key != "url" && key != "kind") continue;
        std::optional<std::string> value =
            bridge::percent_decode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
        if (!value) return refused(joined({"its ", key, " is badly encoded (a % not followed by two hex digits)."}));
        if (key == "kind") {
            if (kind && *kind != *value) return refused("it names two kinds of download.");
            kind = std::move(*value);
            continue;
        }
        if (std::string problem = address_problem(*value); !problem.empty()) return refused(problem);
        if (link.addresses.size() == max_link_addresses)
            return refused(joined({"it holds more than ", std::to_string(max_link_addresses), " addresses."}));
        link.addresses.push_back(std::move(*value));
    }
    if (link.addresses.empty()) return refused("it holds no address (url=).");
    link.kind = kind.value_or(tabs::video);
    if (std::find(link_kinds.begin(), link_kinds.end(), link.kind) == link_kinds.end())
        return refused(joined({"there is no kind of download called ", shown(link.kind), "."}));
    return {std::move(link), ""};
}

}  // namespace

LinkReading read_link(std::string_view argument) {
    if (argument.size() > max_link_bytes)
        return refused(joined({"it is longer than ", std::to_string(max_link_bytes), " bytes."}));
    if (starts_with_ignoring_case(argument, "tessary:")) return read_tessary_link(argument);
    if (argument.empty()) return refused("it is empty.");
    return read_plain_address(argument);
}

LinkReading too_many_arguments(std::size_t count) {
    return {std::nullopt,
            joined({"Tessary Downloader takes one link or address at a time; it was given ", std::to_string(count), "."})};
}

Json link_record(const LinkReading& reading) {
    if (!reading.link) return Json{{"refused", reading.refusal}};
    Json addresses = Json::array();
    for (const std::string& address : reading.link->addresses) addresses.push_back(address);
    return Json{{"kind", reading.link->kind}, {"addresses", addresses}};
}

}  // namespace tessary::app
