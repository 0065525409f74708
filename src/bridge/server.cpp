#include "bridge/server.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <condition_variable>
#include <csignal>
#include <deque>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bridge/protocol.hpp"
#include "bridge/request_checks.hpp"

namespace tessary::bridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr auto http_timeout = std::chrono::seconds(30);
constexpr std::string_view bridge_path = "/bridge";

// A host-to-page message and the page it is for (0: every page).
struct Outgoing {
    std::uint64_t page = 0;
    std::string text;
};

// Joins messages into one frame: the message alone, or an array of them.
std::string make_frame(const std::vector<const std::string*>& messages) {
    if (messages.size() == 1) return *messages.front();
    std::size_t size = 2;
    for (const auto* text : messages) size += text->size() + 1;
    std::string frame;
    frame.reserve(size);
    frame += '[';
    for (const auto* text : messages) {
        if (frame.size() > 1) frame += ',';
        frame += *text;
    }
    frame += ']';
    return frame;
}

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

class PageSession;
class HttpSession;

struct Server::Impl {
    Impl(std::filesystem::path folder, ServerLimits server_limits)
        : web_folder(std::move(folder)), limits(server_limits), token(random_token()) {}

    std::filesystem::path web_folder;
    ServerLimits limits;
    OperationTable operations;
    const std::string token;

    // Declared before the I/O context: sessions destroyed with the context
    // still hold strands on this pool.
    asio::thread_pool workers{2};
    asio::io_context io;
    tcp::acceptor acceptor{io};
    asio::steady_timer accept_retry{io};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
    std::thread io_thread;
    unsigned short port = 0;
    bool started = false;

    // Guards the queue of host-to-page messages (outbox), its size in bytes,
    // whether a drain of it is already posted to the I/O thread, and whether
    // the server is closing.
    std::mutex outbox_mutex;
    std::condition_variable outbox_space;
    std::deque<Outgoing> outbox;
    std::size_t outbox_bytes = 0;
    bool drain_posted = false;
    bool closing = false;

    // Guards the count of operations running on threads of their own.
    std::mutex apart_mutex;
    std::condition_variable apart_done;
    int apart_running = 0;

    // Guards the stop request that wait() waits for.
    std::mutex stop_mutex;
    std::condition_variable stop_signalled;
    bool stop_requested = false;

    // I/O thread only: the connected pages and the rules for stopping.
    std::map<std::uint64_t, std::shared_ptr<PageSession>> pages;
    std::uint64_t next_page_id = 1;
    bool any_page_joined = false;
    std::optional<std::chrono::milliseconds> last_page_grace;
    asio::steady_timer no_pages_timer{io};
    std::optional<asio::signal_set> interrupt_signals;

    void accept_next();
    void page_joined(std::uint64_t id, std::shared_ptr<PageSession> page);
    void page_left(std::uint64_t id);
    void arm_no_pages_timer();
    void drain();
    // Sends the next batch of the outbox; false when none of it had a page
    // to go to.
    bool send_batch();
    void enqueue(Outgoing message);
    void handle_frame(std::uint64_t page, const asio::strand<asio::thread_pool::executor_type>& calls,
                      const std::string& frame);
    void run_request(std::uint64_t page, const PageRequest& request);
    void run_apart(std::uint64_t page, PageRequest request);
    void send_answer(std::uint64_t page, std::string answer);
    void signal_stop();
};

// One page's WebSocket. Lives on the I/O thread; its calls run on a strand of
// the worker pool so they start in the order the page sent them.
class PageSession : public std::enable_shared_from_this<PageSession> {
public:
    PageSession(Server::Impl& server, tcp::socket socket)
        : server_(server), ws_(std::move(socket)), calls_(asio::make_strand(server.workers)) {}

    void accept(http::request<http::string_body> request) {
        beast::get_lowest_layer(ws_).expires_never();
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.read_message_max(server_.limits.max_message_bytes);
        ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
    }

    void send(std::string frame) {
        writes_.push_back(std::move(frame));
        if (writes_.size() == 1) write_next();
    }

    bool writing() const { return !writes_.empty(); }

    void close() {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

private:
    void on_accept(beast::error_code ec) {
        if (ec) return;
        id_ = server_.next_page_id++;
        server_.page_joined(id_, shared_from_this());
        read_next();
    }

    void read_next() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
    }

    void on_read(beast::error_code ec) {
        if (ec) return leave();
        std::string frame = beast::buffers_to_string(buffer_.data());
        buffer_.consume(buffer_.size());
        server_.handle_frame(id_, calls_, frame);
        read_next();
    }

    void write_next() {
        ws_.text(true);
        ws_.async_write(asio::buffer(writes_.front()),
                        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_write(ec); });
    }

    void on_write(beast::error_code ec) {
        writes_.pop_front();
        if (ec) {
            writes_.clear();
            close();
            return leave();
        }
        if (!writes_.empty()) return write_next();
        server_.drain();
    }

    void leave() {
        if (left_) return;
        left_ = true;
        server_.page_left(id_);
    }

    Server::Impl& server_;
    websocket::stream<beast::tcp_stream> ws_;
    asio::strand<asio::thread_pool::executor_type> calls_;
    beast::flat_buffer buffer_;
    std::deque<std::string> writes_;
    std::uint64_t id_ = 0;
    bool left_ = false;
};

// One HTTP connection: serves files from the web folder and hands a checked
// WebSocket upgrade on to a PageSession.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(Server::Impl& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {}

    void read_next() {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(server_.limits.max_header_bytes));
        parser_->body_limit(server_.limits.max_body_bytes);
        stream_.expires_after(http_timeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
    }

private:
    using Response = http::response<http::string_body>;

    void on_read(beast::error_code ec) {
        if (ec == http::error::header_limit) return refuse(http::status::request_header_fields_too_large, "Headers too large");
        if (ec == http::error::body_limit) return refuse(http::status::payload_too_large, "Body too large");
        if (ec == http::error::end_of_stream || ec) return close();
        auto request = parser_->release();
        if (!host_allowed(request[http::field::host], server_.port)) {
            return refuse(http::status::forbidden, "Unknown host");
        }
        if (websocket::is_upgrade(request)) return upgrade(std::move(request));
        if (request.method() != http::verb::get) return refuse(http::status::method_not_allowed, "Only GET is served");
        serve_file(request);
    }

    void upgrade(http::request<http::string_body> request) {
        std::string_view target = request.target();
        auto token = query_parameter(target, "token");
        bool allowed = target_path(target) == bridge_path &&
                       origin_allowed(request[http::field::origin], server_.port) && token &&
                       token_matches(*token, server_.token);
        if (!allowed) return refuse(http::status::forbidden, "Forbidden");
        std::make_shared<PageSession>(server_, stream_.release_socket())->accept(std::move(request));
    }

    void serve_file(const http::request<http::string_body>& request) {
        auto file = static_file_path(server_.web_folder, request.target());
        if (!file) return refuse(http::status::bad_request, "Bad path");
        auto content = read_file(*file);
        if (!content) return respond(make_response(http::status::not_found, "Not found", "text/plain; charset=utf-8"), request.keep_alive());
        respond(make_response(http::status::ok, std::move(*content), content_type(*file)), request.keep_alive());
    }

    static std::shared_ptr<Response> make_response(http::status status, std::string body, std::string_view type) {
        auto response = std::make_shared<Response>(status, 11);
        response->set(http::field::content_type, type);
        response->set("Content-Security-Policy", "default-src 'self'");
        response->set("X-Content-Type-Options", "nosniff");
        response->set(http::field::cache_control, "no-store");
        if (status == http::status::method_not_allowed) response->set(http::field::allow, "GET");
        response->body() = std::move(body);
        response->prepare_payload();
        return response;
    }

    // Answers with an error and closes the connection.
    void refuse(http::status status, std::string words) {
        respond(make_response(status, std::move(words), "text/plain; charset=utf-8"), false);
    }

    void respond(std::shared_ptr<Response> response, bool keep_alive) {
        response->keep_alive(keep_alive);
        http::async_write(stream_, *response,
                          [self = shared_from_this(), response, keep_alive](beast::error_code ec, std::size_t) {
                              if (ec || !keep_alive) return self->close();
                              self->read_next();
                          });
    }

    void close() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.close();
    }

    Server::Impl& server_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
};

void Server::Impl::accept_next() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted) return;
        if (ec) {
            // Out of descriptors or similar: try again shortly instead of
            // spinning on the same failure.
            accept_retry.expires_after(std::chrono::milliseconds(100));
            accept_retry.async_wait([this](beast::error_code wait_ec) {
                if (!wait_ec) accept_next();
            });
            return;
        }
        std::make_shared<HttpSession>(*this, std::move(socket))->read_next();
        accept_next();
    });
}

void Server::Impl::page_joined(std::uint64_t id, std::shared_ptr<PageSession> page) {
    pages.emplace(id, std::move(page));
    any_page_joined = true;
    no_pages_timer.cancel();
    drain();
}

void Server::Impl::page_left(std::uint64_t id) {
    pages.erase(id);
    arm_no_pages_timer();
    drain();  // the page that left may have been the one the others waited for
}

void Server::Impl::arm_no_pages_timer() {
    if (!pages.empty() || !any_page_joined || !last_page_grace) return;
    no_pages_timer.expires_after(*last_page_grace);
    no_pages_timer.async_wait([this](beast::error_code ec) {
        if (!ec && pages.empty()) signal_stop();
    });
}

void Server::Impl::drain() {
    {
        std::lock_guard lock(outbox_mutex);
        drain_posted = false;
    }
    if (pages.empty()) return;  // the queue waits for the next page to connect
    for (const auto& [id, page] : pages) {
        if (page->writing()) return;  // its write completion drains again
    }
    // A batch may hold only answers for pages that have left; then take the
    // next one, so that nothing waits for a write that never comes.
    while (!send_batch()) {
    }
}

bool Server::Impl::send_batch() {
    std::vector<Outgoing> batch;
    {
        std::lock_guard lock(outbox_mutex);
        if (outbox.empty()) return true;
        std::size_t bytes = 0;
        while (!outbox.empty() && (batch.empty() || bytes + outbox.front().text.size() <= limits.max_frame_bytes)) {
            bytes += outbox.front().text.size();
            batch.push_back(std::move(outbox.front()));
            outbox.pop_front();
        }
        outbox_bytes -= bytes;
    }
    outbox_space.notify_all();
    std::map<std::uint64_t, std::vector<const std::string*>> per_page;
    for (const auto& message : batch) {
        for (const auto& [id, page] : pages) {
            if (message.page == 0 || message.page == id) per_page[id].push_back(&message.text);
        }
    }
    for (const auto& [id, messages] : per_page) pages[id]->send(make_frame(messages));
    return !per_page.empty();
}

void Server::Impl::enqueue(Outgoing message) {
    // The I/O thread must never wait for itself to drain the queue.
    bool may_wait = !io.get_executor().running_in_this_thread();
    std::unique_lock lock(outbox_mutex);
    if (may_wait) {
        outbox_space.wait(lock, [&] {
            return closing || outbox.empty() || outbox_bytes + message.text.size() <= limits.max_pending_bytes;
        });
    }
    if (closing) throw std::runtime_error("The window has closed");
    outbox_bytes += message.text.size();
    outbox.push_back(std::move(message));
    if (drain_posted) return;
    drain_posted = true;
    asio::post(io, [this] { drain(); });
}

void Server::Impl::handle_frame(std::uint64_t page, const asio::strand<asio::thread_pool::executor_type>& calls,
                                const std::string& frame) {
    // Refusals take the same strand as calls, so the page gets its answers
    // in the order it sent the messages.
    auto refuse = [&](const std::optional<Json>& id, std::string_view error) {
        asio::post(calls, [this, page, answer = error_message(id, error)] { send_answer(page, answer); });
    };
    std::vector<ParsedMessage> messages;
    try {
        messages = parse_frame(frame);
    } catch (const ProtocolError& e) {
        refuse(std::nullopt, e.what());
        return;
    }
    for (auto& message : messages) {
        if (!message.request) {
            refuse(message.id, message.error);
            continue;
        }
        PageRequest request = std::move(*message.request);
        try {
            operations.check_call(request.operation, request.args);
        } catch (const std::invalid_argument& e) {
            refuse(request.id, e.what());
            continue;
        }
        if (operations.find(request.operation)->scheduling == Scheduling::apart) {
            run_apart(page, std::move(request));
        } else {
            asio::post(calls, [this, page, request = std::move(request)] { run_request(page, request); });
        }
    }
}

void Server::Impl::run_request(std::uint64_t page, const PageRequest& request) {
    std::string answer;
    try {
        answer = result_message(request.id, operations.invoke(request.operation, request.args));
    } catch (const std::exception& e) {
        answer = error_message(request.id, e.what());
    } catch (...) {
        answer = error_message(request.id, "Unknown failure");
    }
    send_answer(page, std::move(answer));
}

void Server::Impl::send_answer(std::uint64_t page, std::string answer) {
    try {
        enqueue({page, std::move(answer)});
    } catch (const std::runtime_error&) {
        // Closing: nobody is left to read the answer.
    }
}

void Server::Impl::run_apart(std::uint64_t page, PageRequest request) {
    {
        std::lock_guard lock(apart_mutex);
        ++apart_running;
    }
    std::thread([this, page, request = std::move(request)] {
        run_request(page, request);
        std::lock_guard lock(apart_mutex);
        --apart_running;
        apart_done.notify_all();
    }).detach();
}

void Server::Impl::signal_stop() {
    std::lock_guard lock(stop_mutex);
    stop_requested = true;
    stop_signalled.notify_all();
}

Server::Server(std::filesystem::path web_folder, ServerLimits limits)
    : impl_(std::make_unique<Impl>(std::move(web_folder), limits)) {}

Server::~Server() { stop(); }

OperationTable& Server::operations() { return impl_->operations; }

void Server::start() {
    if (impl_->started) throw std::logic_error("The server is already running");
    Impl& impl = *impl_;
    beast::error_code ec;
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    impl.acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl.acceptor.bind(endpoint, ec);
    if (!ec) impl.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) throw std::runtime_error("Cannot listen on 127.0.0.1: " + ec.message());
    impl.port = impl.acceptor.local_endpoint().port();
    impl.keep_running.emplace(impl.io.get_executor());
    impl.accept_next();
    impl.io_thread = std::thread([&impl] { impl.io.run(); });
    impl.started = true;
}

unsigned short Server::port() const { return impl_->port; }

const std::string& Server::token() const { return impl_->token; }

std::string Server::address() const { return "http://127.0.0.1:" + std::to_string(impl_->port) + "/"; }

std::string Server::page_url(std::string_view page) const {
    return address() + std::string(page) + "?token=" + impl_->token;
}

void Server::call_page(std::string_view function, const Json& args) {
    impl_->enqueue({0, call_message(function, args)});
}

void Server::stop_when_last_page_leaves(std::chrono::milliseconds grace) {
    asio::post(impl_->io, [&impl = *impl_, grace] {
        impl.last_page_grace = grace;
        impl.arm_no_pages_timer();
    });
}

void Server::stop_on_interrupt() {
    // Installed on the I/O thread, which owns every I/O object; the caller
    // waits so that a signal arriving after this returns is always caught.
    auto installed = std::make_shared<std::promise<void>>();
    auto done = installed->get_future();
    asio::post(impl_->io, [&impl = *impl_, installed] {
        impl.interrupt_signals.emplace(impl.io, SIGINT, SIGTERM);
        impl.interrupt_signals->async_wait([&impl](beast::error_code ec, int) {
            if (!ec) impl.signal_stop();
        });
        installed->set_value();
    });
    done.wait();
}

void Server::request_stop() { impl_->signal_stop(); }

void Server::wait() {
    std::unique_lock lock(impl_->stop_mutex);
    impl_->stop_signalled.wait(lock, [this] { return impl_->stop_requested; });
}

void Server::stop() {
    Impl& impl = *impl_;
    if (!impl.started) return;
    impl.started = false;
    {
        std::lock_guard lock(impl.outbox_mutex);
        impl.closing = true;
    }
    impl.outbox_space.notify_all();
    asio::post(impl.io, [&impl] {
        beast::error_code ignored;
        impl.acceptor.close(ignored);
        impl.accept_retry.cancel();
        impl.no_pages_timer.cancel();
        if (impl.interrupt_signals) impl.interrupt_signals->cancel(ignored);
        for (auto& [id, page] : impl.pages) page->close();
        impl.pages.clear();
        impl.keep_running.reset();
        impl.io.stop();
    });
    impl.io_thread.join();
    impl.workers.stop();
    impl.workers.join();
    std::unique_lock lock(impl.apart_mutex);
    impl.apart_done.wait(lock, [&impl] { return impl.apart_running == 0; });
}

}  // namespace tessary::bridge
