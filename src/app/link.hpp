#pragma once
// A link that puts addresses in front of the user: the program's one
// command-line argument, from the browser's `tessary:` scheme handler or a
// second start handing it over. A link never starts anything by itself: the
// window shows its addresses and the user decides.
//
//     tessary://add?url=<encoded address>[&url=...][&kind=<tab id>]
//     https://any.example/address            (a plain address, as it stands)
//
// Reading is a pure function, so the window and the hand-over channel refuse
// the same links in the same words.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace tessary::app {

// The longest argument read as a link, and the most addresses one link may
// carry: room for the largest addresses a few at a time, while the whole link
// fits in one hand-over message.
inline constexpr std::size_t max_link_bytes = 32 * 1024;
inline constexpr std::size_t max_link_addresses = 20;

struct Link {
    std::string kind;                    // a tab id (engine/jobs/tabs.hpp)
    std::vector<std::string> addresses;  // at least one, each checked
};

// What reading a link gave: the link, or the words the window shows for its
// refusal.
struct LinkReading {
    std::optional<Link> link;
    std::string refusal;
};

// Reads one argument. The query is percent-decoded once (no '+' for space);
// keys other than `url` and `kind` are ignored; a kind that names no tab is
// refused, and so is every address that is not http(s), is longer than the
// bridge's bound on an address, holds a NUL or a line break or is not UTF-8.
LinkReading read_link(std::string_view argument);

// The refusal for a command line of more than one argument.
LinkReading too_many_arguments(std::size_t count);

// What the page's `link_arrived` gets: {"kind", "addresses"} or
// {"refused": words}.
Json link_record(const LinkReading& reading);

}  // namespace tessary::app
