#pragma once
// One HTTP connection: checks every request, serves files from the web
// folder, and hands a checked WebSocket upgrade on to a PageSession.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/server_impl.hpp"

namespace tessary::bridge {

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(Server::Impl& server, boost::asio::ip::tcp::socket socket);

    void read_next();

private:
    using Request = boost::beast::http::request<boost::beast::http::string_body>;
    using Response = boost::beast::http::response<boost::beast::http::string_body>;

    void _on_read(boost::beast::error_code ec);
    void _upgrade(Request request);
    void _serve_file(const Request& request);
    // Answers with an error and closes the connection.
    void _refuse(boost::beast::http::status status, std::string words);
    void _respond(std::shared_ptr<Response> response, bool keep_alive);
    void _close();

    Server::Impl& server_;
    boost::beast::tcp_stream stream_;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
};

}  // namespace tessary::bridge
