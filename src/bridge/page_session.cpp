#include "bridge/page_session.hpp"

#include "platform/environment.hpp"

#include <exception>
#include <system_error>
#include <utility>
#include <vector>

namespace tessary::bridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

PageSession::PageSession(Server::Impl& server, asio::ip::tcp::socket socket)
    : server_(server),
      ws_(std::move(socket)),
      calls_(asio::make_strand(server.workers)),
      stall_timer_(server.io),
      frame_timer_(server.io) {}

void PageSession::accept(http::request<http::string_body> request) {
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // The bound on a message is kept here, not by the stream: the stream's
    // own refusal sends its close frame and then drops the connection while
    // the page is still sending, so the browser often gets a reset in place
    // of the close (1006, not 1009). See _on_read().
    ws_.read_message_max(0);
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) { self->_on_accept(ec); });
}

void PageSession::_on_accept(beast::error_code ec) {
    if (ec) return;
    id_ = server_.next_page_id++;
    outbox_ = std::make_shared<Outbox>(server_.limits.max_pending_bytes,
                                       [page = weak_from_this(), io = server_.io.get_executor()] {
                                           asio::post(io, [page] {
                                               if (auto self = page.lock()) self->_send_more();
                                           });
                                       });
    server_.page_joined(id_, shared_from_this());
    _read_or_pause();
}

// ---- reading the page's calls

void PageSession::_read_next() {
    reading_ = true;
    // At most one byte past the bound is ever held.
    const std::size_t room = server_.limits.max_message_bytes + 1 - buffer_.size();
    ws_.async_read_some(buffer_, room,
                        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->_on_read(ec); });
}

void PageSession::_on_read(beast::error_code ec) {
    reading_ = false;
    if (ec) return _leave();
    if (buffer_.size() > server_.limits.max_message_bytes) return _close_too_big();
    if (!ws_.is_message_done()) return _read_next();
    std::string frame = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    // Nothing a page sends may end the I/O thread: whatever the frame makes
    // throw becomes a refusal on this connection.
    try {
        _handle_frame(frame);
    } catch (const std::exception& e) {
        _refuse(std::nullopt, e.what(), frame.size());
    } catch (...) {
        _refuse(std::nullopt, "The message could not be handled", frame.size());
    }
    _read_or_pause();
}

bool PageSession::_must_pause() const {
    const ServerLimits& limits = server_.limits;
    return server_.calls_held || unanswered_calls_ >= limits.max_unanswered_calls ||
           unanswered_bytes_ >= limits.max_unanswered_bytes || outbox_->full();
}

void PageSession::_read_or_pause() {
    if (reading_ || closing_ || left_ || _must_pause()) return;
    _read_next();
}

// ---- running the calls

void PageSession::_handle_frame(const std::string& frame) {
    std::vector<ParsedMessage> messages;
    try {
        messages = parse_frame(frame);
    } catch (const ProtocolError& e) {
        return _refuse(std::nullopt, e.what(), frame.size());
    }
    if (messages.empty()) return;  // an empty array: nothing to answer
    // Each call counts its share of the frame's bytes while it waits.
    std::size_t share = frame.size() / messages.size();
    for (auto& message : messages) {
        if (!message.request) {
            _refuse(message.id, message.error, share);
            continue;
        }
        _dispatch(std::move(*message.request), share);
    }
}

PageSession::Reply PageSession::_reply_for(std::size_t cost) {
    ++unanswered_calls_;
    unanswered_bytes_ += cost;
    return Reply{outbox_, weak_from_this(), server_.io.get_executor(), cost};
}

void PageSession::_refuse(const std::optional<Json>& id, std::string_view error, std::size_t cost) {
    // Refusals take the same strand as calls, so the page gets its answers
    // in the order it sent the messages.
    asio::post(calls_, [reply = _reply_for(cost), answer = error_message(id, error)]() mutable {
        reply(std::move(answer));
    });
}

void PageSession::_dispatch(PageRequest request, std::size_t cost) {
    try {
        server_.operations.check_call(request.operation, request.args);
    } catch (const std::invalid_argument& e) {
        return _refuse(request.id, e.what(), cost);
    }
    const OperationTable& operations = server_.operations;
    const bool apart = operations.find(request.operation)->scheduling == Scheduling::apart;
    const Reply reply = _reply_for(cost);
    const std::optional<Json> id = request.id;
    auto run = [&operations, reply, request = std::move(request)] {
        std::string answer;
        try {
            answer = result_message(request.id, operations.invoke(request.operation, request.args));
        } catch (const std::exception& e) {
            answer = error_message(request.id, e.what());
        } catch (...) {
            answer = error_message(request.id, "Unknown failure");
        }
        reply(std::move(answer));
    };
    if (apart) {
        try {
            server_.apart_calls.start(std::move(run));
        } catch (const std::system_error& e) {
            reply(error_message(id, std::string("The call could not start: ") + e.what()));
        }
    } else {
        asio::post(calls_, std::move(run));
    }
}

void PageSession::Reply::operator()(std::string answer) const {
    outbox->push({answer});  // dropped when the page has gone
    asio::post(io, [page = page, cost = cost] {
        if (auto self = page.lock()) self->_call_answered(cost);
    });
}

void PageSession::_call_answered(std::size_t cost) {
    --unanswered_calls_;
    unanswered_bytes_ -= cost;
    _read_or_pause();
}

// ---- writing the outbox

void PageSession::_send_more() {
    if (writing_ || left_ || !_frame_is_due()) return;
    const std::size_t taken = outbox_->take_frame(frame_being_written_, server_.limits.max_frame_bytes);
    _read_or_pause();  // the outbox may have room again
    if (taken == 0) return;
    next_frame_at_ = std::chrono::steady_clock::now() + server_.limits.frame_interval;
    writing_ = true;
    if (!stall_check_armed_) _check_stall_after(server_.limits.stall_timeout);
    ws_.text(true);
    ws_.async_write(asio::buffer(frame_being_written_),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) { self->_on_write(ec); });
}

// A frame goes at most once a frame interval unless a whole frame's bytes
// wait: the page then takes a tool's flood in a few large steps rather than
// in one step per handful of lines, while an answer after a quiet spell
// goes at once. When it is not due, the frame timer calls _send_more later.
bool PageSession::_frame_is_due() {
    if (outbox_->bytes() >= server_.limits.max_frame_bytes) return true;
    if (std::chrono::steady_clock::now() >= next_frame_at_) return true;
    if (!frame_timer_armed_) {
        frame_timer_armed_ = true;
        frame_timer_.expires_at(next_frame_at_);
        frame_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
            self->frame_timer_armed_ = false;
            if (!ec) self->_send_more();
        });
    }
    return false;
}

void PageSession::_on_write(beast::error_code ec) {
    writing_ = false;
    // The buffer is kept for the next frame, unless one large message
    // (a long list's answer) made it larger than frames are.
    frame_being_written_.clear();
    if (frame_being_written_.capacity() > 2 * server_.limits.max_frame_bytes) {
        std::string().swap(frame_being_written_);
        // A message that large (the whole history, listed) was made of a
        // tree and a text many times a frame's size, freed by now on
        // another thread: handed back, so that it does not stay resident.
        platform::give_back_free_memory();
    }
    if (ec) return close();
    _send_more();
}

void PageSession::_check_stall_after(std::chrono::steady_clock::duration delay) {
    stall_check_armed_ = true;
    stall_timer_.expires_after(delay);
    stall_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
        self->stall_check_armed_ = false;
        if (ec || !self->writing_ || self->left_) return;
        auto stalled = self->outbox_->full_for();
        if (stalled >= self->server_.limits.stall_timeout) return self->close();
        self->_check_stall_after(self->server_.limits.stall_timeout - stalled);
    });
}

// ---- ending

// The close handshake reads and drops the rest of the message until the
// page's own close frame, so the page takes in the 1009 before the
// connection ends; the stream's handshake timeout bounds a page that never
// answers.
void PageSession::_close_too_big() {
    closing_ = true;  // nothing more is read as calls: the close reads the rest
    buffer_.consume(buffer_.size());
    ws_.async_close(websocket::close_reason(websocket::close_code::too_big, "message too big"),
                    [self = shared_from_this()](beast::error_code) { self->_leave(); });
}

void PageSession::close() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    _leave();
}

void PageSession::_leave() {
    if (left_) return;
    left_ = true;
    stall_timer_.cancel();
    frame_timer_.cancel();
    if (!outbox_) return;  // never joined
    outbox_->close();
    server_.page_left(id_);
}

}  // namespace tessary::bridge
