/*
 * Gathers bytes into one pending buffer and hands it on at each line end; a flag carries a final
 * "\r" over to the next feed().
 */
#include "base/line_splitter.hpp"

#include <utility>

#include "base/utf8.hpp"

namespace tessary {

LineSplitter::LineSplitter(LineHandler on_line, std::size_t max_line_bytes)
    : on_line_(std::move(on_line)), max_line_bytes_(max_line_bytes) {}

void LineSplitter::feed(std::string_view piece) {
    for (char byte : piece) {
        if (after_carriage_return_) {
            after_carriage_return_ = false;
            // The "\n" of a "\r\n": the line was already handed on.
            if (byte == '\n') continue;
        }
        if (byte == '\n' || byte == '\r') {
            // Added without the length check, so a cut line still gets its "\n".
            pending_.push_back('\n');
            _emit_line();
            after_carriage_return_ = byte == '\r';
            continue;
        }
        if (pending_.size() < max_line_bytes_) pending_.push_back(byte);
    }
}

void LineSplitter::finish() {
    after_carriage_return_ = false;
    if (!pending_.empty()) _emit_line();
}

void LineSplitter::_emit_line() {
    // Decoding waits for the whole line, so a character split between two pieces stays whole.
    std::string line = utf8::sanitize(pending_);
    pending_.clear();
    on_line_(line);
}

}  // namespace tessary
