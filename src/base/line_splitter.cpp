#include "base/line_splitter.hpp"

#include <utility>

#include "base/utf8.hpp"

namespace tessary {

LineSplitter::LineSplitter(LineHandler on_line, std::size_t max_line_bytes)
    : on_line_(std::move(on_line)), max_line_bytes_(max_line_bytes) {}

void LineSplitter::feed(std::string_view piece) {
    while (!piece.empty()) {
        if (after_carriage_return_) {
            after_carriage_return_ = false;
            // The "\n" of a "\r\n": the line was already handed on.
            if (piece.front() == '\n') {
                piece.remove_prefix(1);
                continue;
            }
        }
        // The bytes up to the line's end go in at once, as far as the bound.
        std::size_t end = 0;
        while (end < piece.size() && piece[end] != '\n' && piece[end] != '\r') ++end;
        const std::string_view text = piece.substr(0, end);
        if (pending_.size() < max_line_bytes_) pending_.append(text.substr(0, max_line_bytes_ - pending_.size()));
        if (end == piece.size()) return;
        pending_.push_back('\n');
        _emit_line();
        after_carriage_return_ = piece[end] == '\r';
        piece.remove_prefix(end + 1);
    }
}

void LineSplitter::finish() {
    after_carriage_return_ = false;
    if (!pending_.empty()) _emit_line();
}

// The line is handed on from the splitter's own buffer when it is valid
// UTF-8, as nearly every line is: no copy a line.
void LineSplitter::_emit_line() {
    if (utf8::is_valid(pending_)) {
        on_line_(pending_);
    } else {
        on_line_(utf8::sanitize(pending_));
    }
    pending_.clear();
}

}  // namespace tessary
