#pragma once
// Cuts a tool's output into lines as it arrives, in whatever pieces the pipe
// delivers it.
#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

namespace tessary {

// A line ends at "\n", at "\r", or at "\r\n", and at nothing else. Each line
// is handed on ending in one "\n", decoded as UTF-8 with U+FFFD for every bad
// sequence. A "\r" that ends a piece is held back until the next byte shows
// whether a "\n" belongs to it, so that "\r\n" split across two reads still
// makes one line end. A line longer than the bound keeps only its first
// `max_line_bytes` bytes: a tool that never ends its line cannot make us
// hold its whole output.
class LineSplitter {
public:
    using LineHandler = std::function<void(const std::string& line)>;
    static constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

    explicit LineSplitter(LineHandler on_line, std::size_t max_line_bytes = unbounded);

    // Feeds the next piece of output; complete lines go to the handler.
    void feed(std::string_view piece);

    // The output has ended: hands on what is left, a last line without an
    // end, as it is (no "\n" added).
    void finish();

private:
    void _emit_line();

    LineHandler on_line_;
    const std::size_t max_line_bytes_;
    std::string pending_;          // bytes of the line not yet ended, at most max_line_bytes_
    bool after_carriage_return_ = false;  // the last byte seen ended a line with "\r"
};

}  // namespace tessary
