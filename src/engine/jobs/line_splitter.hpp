#pragma once
// Cuts a tool's output into lines as it arrives, in whatever pieces the pipe
// delivers it.
#include <functional>
#include <string>
#include <string_view>

namespace tessary::engine {

// A line ends at "\n", at "\r", or at "\r\n", and at nothing else. Each line
// is handed on ending in one "\n", decoded as UTF-8 with U+FFFD for every bad
// sequence. A "\r" that ends a piece is held back until the next byte shows
// whether a "\n" belongs to it, so that "\r\n" split across two reads still
// makes one line end.
class LineSplitter {
public:
    using LineHandler = std::function<void(const std::string& line)>;

    explicit LineSplitter(LineHandler on_line);

    // Feeds the next piece of output; complete lines go to the handler.
    void feed(std::string_view piece);

    // The output has ended: hands on what is left, a last line without an
    // end, as it is (no "\n" added).
    void finish();

private:
    void emit_line();

    LineHandler on_line_;
    std::string pending_;          // bytes of the line not yet ended
    bool after_carriage_return_ = false;  // the last byte seen ended a line with "\r"
};

}  // namespace tessary::engine
