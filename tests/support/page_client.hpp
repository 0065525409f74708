#pragma once
// A test's stand-in for the page: a WebSocket client of the bridge that sends
// calls and collects what the host sends back, frame arrays taken apart.
// Header-only so the benchmarks can use it too.
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <optional>
#include <string>

#include "base/json.hpp"

namespace tessary::test {

namespace page_client_detail {
namespace asio = boost::asio;
namespace beast = boost::beast;
}  // namespace page_client_detail

// Where and how a client connects. Empty optional fields mean "the right
// value for this server"; a field set to a value is sent as given.
struct PageConnection {
    unsigned short port = 0;
    std::string token;
    std::optional<std::string> host;
    std::optional<std::string> origin;
    std::optional<std::string> target;  // default /bridge?token=TOKEN
    bool send_origin = true;
};

class PageClient {
public:
    // Connects and completes the handshake; throws boost::system::system_error
    // when the server refuses. Reads give up after `timeout_seconds`.
    explicit PageClient(const PageConnection& connection, int timeout_seconds = 20) : ws_(io_) {
        using namespace page_client_detail;
        auto endpoint = asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), connection.port);
        ws_.next_layer().connect(endpoint);
        timeval limit{timeout_seconds, 0};
        ::setsockopt(ws_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string port = std::to_string(connection.port);
        std::string origin = connection.origin.value_or("http://127.0.0.1:" + port);
        bool send_origin = connection.send_origin;
        ws_.set_option(beast::websocket::stream_base::decorator([origin, send_origin](beast::websocket::request_type& request) {
            if (send_origin) request.set(beast::http::field::origin, origin);
        }));
        ws_.read_message_max(64 * 1024 * 1024);
        ws_.handshake(response_, connection.host.value_or("127.0.0.1:" + port),
                      connection.target.value_or("/bridge?token=" + connection.token));
    }

    ~PageClient() {
        boost::system::error_code ignored;
        ws_.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        ws_.next_layer().close(ignored);
    }

    void send(const std::string& text) { ws_.write(boost::asio::buffer(text)); }

    void call(const Json& id, const std::string& operation, const Json& args) {
        send(Json{{"id", id}, {"call", operation}, {"args", args}}.dump());
    }

    // The next message from the host; throws when the connection ends or the
    // read times out.
    Json next() {
        while (queued_.empty()) read_frame();
        Json message = std::move(queued_.front());
        queued_.pop_front();
        return message;
    }

    // Messages up to and including the answer with `id`; the answer is last.
    std::vector<Json> until_answer(const Json& id) {
        std::vector<Json> seen;
        do {
            seen.push_back(next());
        } while (!(seen.back().contains("id") && seen.back()["id"] == id));
        return seen;
    }

    Json answer(const Json& id) { return until_answer(id).back(); }

    // Frames read so far (a frame of several messages counts once).
    std::size_t frames() const { return frames_; }

    boost::beast::websocket::stream<boost::asio::ip::tcp::socket>& stream() { return ws_; }

private:
    void read_frame() {
        boost::beast::flat_buffer buffer;
        ws_.read(buffer);
        ++frames_;
        Json frame = Json::parse(boost::beast::buffers_to_string(buffer.data()));
        if (frame.is_array()) {
            for (auto& message : frame) queued_.push_back(std::move(message));
        } else {
            queued_.push_back(std::move(frame));
        }
    }

    boost::asio::io_context io_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
    boost::beast::websocket::response_type response_;
    std::deque<Json> queued_;
    std::size_t frames_ = 0;
};

// Sends raw bytes on a new connection and returns everything the server sends
// back until it closes or `timeout_seconds` pass without data.
inline std::string raw_exchange(unsigned short port, const std::string& bytes, int timeout_seconds = 5) {
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    timeval limit{timeout_seconds, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    boost::system::error_code ec;
    // The server may refuse and close before taking everything: read its
    // answer all the same.
    asio::write(socket, asio::buffer(bytes), ec);
    std::string reply;
    char chunk[4096];
    while (true) {
        std::size_t count = socket.read_some(asio::buffer(chunk), ec);
        if (ec) break;
        reply.append(chunk, count);
    }
    return reply;
}

// The status code of an HTTP reply ("HTTP/1.1 200 OK" gives 200), 0 for none.
inline int status_of(const std::string& reply) {
    if (reply.rfind("HTTP/1.1 ", 0) != 0 || reply.size() < 12) return 0;
    return std::stoi(reply.substr(9, 3));
}

}  // namespace tessary::test
