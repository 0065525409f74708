/*
 * Runs one HTTP connection as a chain of asynchronous steps: read_next reads a request, _on_read
 * screens it, and it ends in a file, a refusal or the handover of the socket to a PageSession.
 * Each pending read or write holds a shared_ptr to the session, which keeps it alive between
 * steps, so a shared_ptr must own it before read_next is called. Replies all leave through
 * _respond, and only one that keeps the connection alive leads back to read_next.
 */
#include "bridge/http_session.hpp"

#include <boost/beast/websocket.hpp>

#include <fstream>
#include <sstream>

#include "bridge/page_session.hpp"
#include "bridge/request_checks.hpp"

namespace tessary::bridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

constexpr auto http_timeout = std::chrono::seconds(30);
constexpr std::string_view bridge_path = "/bridge";

// The error_code overload turns a missing path or a directory into nullopt instead of an
// exception. An empty file still gives a value, the empty string, so it is answered with 200 and
// not 404.
std::optional<std::string> read_file(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace

HttpSession::HttpSession(Server::Impl& server, asio::ip::tcp::socket socket)
    : server_(server), stream_(std::move(socket)) {}

void HttpSession::read_next() {
    // A parser serves one message only, so each request gets a new one. buffer_ stays, because it
    // may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.limits.max_header_bytes));
    parser_->body_limit(server_.limits.max_body_bytes);
    // The deadline also covers writing the reply, since nothing resets it until the next call
    // here.
    stream_.expires_after(http_timeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->_on_read(ec); });
}

void HttpSession::_on_read(beast::error_code ec) {
    if (ec == http::error::header_limit) return _refuse(http::status::request_header_fields_too_large, "Headers too large");
    if (ec == http::error::body_limit) return _refuse(http::status::payload_too_large, "Body too large");
    // A peer that hung up, a timeout and a malformed request all end here, without an answer.
    if (ec) return _close();
    auto request = parser_->release();
    // Two Host headers make the request ambiguous: HTTP/1.1 asks for 400.
    if (request.count(http::field::host) > 1) return _refuse(http::status::bad_request, "More than one Host header");
    // Comes before the split below, so upgrades and files both pass it. A missing Host is checked
    // as an empty string.
    if (!host_allowed(request[http::field::host], server_.port)) {
        return _refuse(http::status::forbidden, "Unknown host");
    }
    if (websocket::is_upgrade(request)) return _upgrade(std::move(request));
    if (request.method() != http::verb::get) return _refuse(http::status::method_not_allowed, "Only GET is served");
    _serve_file(request);
}

void HttpSession::_upgrade(Request request) {
    std::string_view target = request.target();
    auto token = query_parameter(target, "token");
    // The token is tested for presence before it is dereferenced. All failures give the same 403,
    // so the reply does not tell which check failed.
    bool allowed = target_path(target) == bridge_path && origin_allowed(request[http::field::origin], server_.port) &&
                   token && token_matches(*token, server_.token);
    if (!allowed) return _refuse(http::status::forbidden, "Forbidden");
    // target points into request, so request is moved only after the checks. No operation is
    // pending here afterwards, and this session ends with its handler.
    std::make_shared<PageSession>(server_, stream_.release_socket())->accept(std::move(request));
}

void HttpSession::_serve_file(const Request& request) {
    auto file = static_file_path(server_.web_folder, request.target());
    if (!file) return _refuse(http::status::bad_request, "Bad path");
    auto content = read_file(*file);
    // 11 is how Beast writes HTTP/1.1. Unlike a refusal, a 404 leaves the connection open if the
    // client asked for that.
    auto response = std::make_shared<Response>(content ? http::status::ok : http::status::not_found, 11);
    response->set(http::field::content_type, content ? content_type(*file) : "text/plain; charset=utf-8");
    response->body() = content ? std::move(*content) : "Not found";
    _respond(std::move(response), request.keep_alive());
}

void HttpSession::_refuse(http::status status, std::string words) {
    auto response = std::make_shared<Response>(status, 11);
    response->set(http::field::content_type, "text/plain; charset=utf-8");
    if (status == http::status::method_not_allowed) response->set(http::field::allow, "GET");
    response->body() = std::move(words);
    _respond(std::move(response), false);
}

void HttpSession::_respond(std::shared_ptr<Response> response, bool keep_alive) {
    // Images may come over https too: the thumbnail of an address being
    // looked at (web/probe.js). An image runs nothing, and the page asks
    // for it without a referrer.
    response->set("Content-Security-Policy", "default-src 'self'; img-src 'self' https:");
    response->set("X-Content-Type-Options", "nosniff");
    response->set(http::field::cache_control, "no-store");
    response->keep_alive(keep_alive);
    // Sets Content-Length from the body, so the body must be complete by now.
    response->prepare_payload();
    // async_write only refers to the response; the handler's copy of the pointer keeps it alive
    // until the write ends.
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response, keep_alive](beast::error_code ec, std::size_t) {
                          if (ec || !keep_alive) return self->_close();
                          self->read_next();
                      });
}

void HttpSession::_close() {
    beast::error_code ignored;
    stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    stream_.close();
}

}  // namespace tessary::bridge
