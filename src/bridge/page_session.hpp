#pragma once
// One page's WebSocket: reads its calls, runs them in the order sent, and
// writes what its outbox holds. Lives on the I/O thread.
//
// Bounds, so that no page can choke the program or the other pages:
// - reading pauses while the page's unanswered calls pass a count or a size,
//   or while its outbox is full, and resumes as they are answered and sent;
//   it starts only once the server no longer holds calls (hold_calls());
// - a page whose outbox stays full without taking anything for
//   ServerLimits::stall_timeout is closed, its waiting answers dropped.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bridge/outbox.hpp"
#include "bridge/protocol.hpp"
#include "bridge/server_impl.hpp"

namespace tessary::bridge {

class PageSession : public std::enable_shared_from_this<PageSession> {
public:
    PageSession(Server::Impl& server, boost::asio::ip::tcp::socket socket);

    // Completes the WebSocket handshake of an upgrade already checked.
    void accept(boost::beast::http::request<boost::beast::http::string_body> request);

    const std::shared_ptr<Outbox>& outbox() const { return outbox_; }

    // Drops the connection and whatever waits in its outbox.
    void close();

    // Starts reading the page's calls once the server no longer holds them.
    void read_calls() { _read_or_pause(); }

private:
    // Where one call's answer goes, and what the call counts against the
    // page's bound on unanswered calls. Copied into worker tasks: holds the
    // session only weakly, and touches it on the I/O thread alone.
    struct Reply {
        std::shared_ptr<Outbox> outbox;
        std::weak_ptr<PageSession> page;
        boost::asio::io_context::executor_type io;
        std::size_t cost = 0;

        void operator()(std::string answer) const;
    };

    void _on_accept(boost::beast::error_code ec);
    void _read_next();
    void _on_read(boost::beast::error_code ec);
    // Reads on unless the page has too much outstanding.
    void _read_or_pause();
    bool _must_pause() const;

    void _handle_frame(const std::string& frame);
    Reply _reply_for(std::size_t cost);
    void _refuse(const std::optional<Json>& id, std::string_view error, std::size_t cost);
    void _dispatch(PageRequest request, std::size_t cost);
    void _call_answered(std::size_t cost);

    void _send_more();
    bool _frame_is_due();
    void _on_write(boost::beast::error_code ec);
    void _check_stall_after(std::chrono::steady_clock::duration delay);
    // Ends the connection of a page whose message passed the bound, with
    // the close code 1009.
    void _close_too_big();
    void _leave();

    Server::Impl& server_;
    boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
    boost::asio::strand<boost::asio::thread_pool::executor_type> calls_;
    std::shared_ptr<Outbox> outbox_;
    boost::asio::steady_timer stall_timer_;
    // Holds back a frame until one frame interval after the last one began.
    boost::asio::steady_timer frame_timer_;
    std::chrono::steady_clock::time_point next_frame_at_{};
    boost::beast::flat_buffer buffer_;
    std::string frame_being_written_;
    std::uint64_t id_ = 0;
    bool writing_ = false;
    bool reading_ = false;
    bool closing_ = false;  // _close_too_big() runs the close handshake
    bool stall_check_armed_ = false;
    bool frame_timer_armed_ = false;
    bool left_ = false;
    std::size_t unanswered_calls_ = 0;
    std::size_t unanswered_bytes_ = 0;
};

}  // namespace tessary::bridge
