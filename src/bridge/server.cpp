#include "bridge/server.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>

#include <csignal>
#include <future>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "bridge/http_session.hpp"
#include "bridge/page_session.hpp"
#include "bridge/protocol.hpp"
#include "bridge/request_checks.hpp"
#include "bridge/server_impl.hpp"

namespace tessary::bridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

Server::Impl::Impl(std::filesystem::path folder, ServerLimits server_limits)
    : web_folder(std::move(folder)),
      limits(server_limits),
      token(random_token()),
      held(server_limits.max_pending_bytes) {}

void Server::Impl::run_io() {
    // A handler that throws would otherwise end the I/O thread and with it
    // every page. Sessions turn what a page sends into refusals; this is
    // the last net for anything else.
    while (true) {
        try {
            // Returns normally once close_everything stops the context. After an exception, run()
            // may be called again without a restart, and the remaining handlers go on.
            io.run();
            return;
        } catch (const std::exception& e) {
            std::cerr << "The bridge's I/O thread caught: " << e.what() << std::endl;
        } catch (...) {
            std::cerr << "The bridge's I/O thread caught an unknown exception" << std::endl;
        }
    }
}

void Server::Impl::accept_next() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        // The acceptor was closed for shutdown, so no further accept is queued.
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

void Server::Impl::page_joined(std::uint64_t id, const std::shared_ptr<PageSession>& page) {
    pages.emplace(id, page);
    bool too_late = false;
    {
        std::lock_guard lock(routes_mutex);
        too_late = closing;
        // The first page gets what was called while none was connected.
        if (!too_late && page_outboxes.empty()) held.move_into(*page->outbox());
        if (!too_late) page_outboxes.emplace(id, page->outbox());
    }
    if (too_late) return page->close();
    any_page_joined = true;
    no_pages_timer.cancel();
}

void Server::Impl::page_left(std::uint64_t id) {
    {
        std::lock_guard lock(routes_mutex);
        // With the last outbox gone, call_pages queues into `held` for the next page.
        page_outboxes.erase(id);
    }
    pages.erase(id);
    arm_no_pages_timer();
}

void Server::Impl::arm_no_pages_timer() {
    // Before the first page has joined nothing is armed, so a slow first load does not end the
    // program.
    if (!pages.empty() || !any_page_joined || !last_page_grace) return;
    no_pages_timer.expires_after(*last_page_grace);
    no_pages_timer.async_wait([this](beast::error_code ec) {
        // Setting a new expiry or cancelling ends the old wait with an error. `pages` is checked
        // again because a handler already queued at that moment still reports success. With a
        // grace of 5 s, a page back after 2 s keeps the server running.
        if (!ec && pages.empty()) signal_stop();
    });
}

void Server::Impl::call_pages(std::span<const Outbox::Message> messages) {
    // Wait outside the lock: the I/O thread takes it when a page joins or
    // leaves, and only the I/O thread empties outboxes. A page that takes
    // nothing is closed after the stall timeout, which ends the wait.
    if (!io.get_executor().running_in_this_thread()) {
        std::vector<std::shared_ptr<Outbox>> targets;
        {
            std::lock_guard lock(routes_mutex);
            for (const auto& [id, outbox] : page_outboxes) targets.push_back(outbox);
        }
        if (targets.empty()) {
            held.wait_while_full();
        } else {
            for (const auto& outbox : targets) outbox->wait_while_full();
        }
    }
    std::lock_guard lock(routes_mutex);
    if (closing) throw std::runtime_error("The window has closed");
    if (page_outboxes.empty()) {
        held.push(messages);
        return;
    }
    for (const auto& [id, outbox] : page_outboxes) outbox->push(messages);
}

void Server::Impl::close_everything() {
    {
        std::lock_guard lock(routes_mutex);
        // Set before the pages are closed, so that later host calls throw and a page still joining
        // is turned away.
        closing = true;
        held.close();
        for (const auto& [id, outbox] : page_outboxes) outbox->close();
    }
    asio::post(io, [this] {
        beast::error_code ignored;
        acceptor.close(ignored);
        accept_retry.cancel();
        no_pages_timer.cancel();
        if (interrupt_signals) interrupt_signals->cancel(ignored);
        auto leaving = pages;  // closing a page removes it from `pages`
        for (const auto& [id, page] : leaving) page->close();
        pages.clear();
        keep_running.reset();
        // Makes run() return even while sessions have reads or writes pending, which lets stop()
        // join the thread.
        io.stop();
    });
}

void Server::Impl::signal_stop() {
    std::lock_guard lock(stop_mutex);
    // Never cleared, so a request made before wait() is not lost and later waits return at once.
    stop_requested = true;
    stop_signalled.notify_all();
}

Server::Server(std::filesystem::path web_folder, ServerLimits limits)
    : impl_(std::make_unique<Impl>(std::move(web_folder), limits)) {}

Server::~Server() { stop(); }

OperationTable& Server::operations() { return impl_->operations; }

void Server::hold_calls() {
    if (impl_->started) throw std::logic_error("Calls are held only from the server's start");
    impl_->calls_held = true;
}

// The I/O thread reads the table only once it reads a page's calls: posted
// to it, the change of calls_held follows every registration made before.
void Server::open_calls() {
    asio::post(impl_->io, [&impl = *impl_] {
        impl.calls_held = false;
        for (const auto& [id, page] : impl.pages) page->read_calls();
    });
}

void Server::start() {
    if (impl_->started) throw std::logic_error("The server is already running");
    Impl& impl = *impl_;
    beast::error_code ec;
    // Port 0 lets the system pick a free port, which is read back after listening.
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    impl.acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl.acceptor.bind(endpoint, ec);
    if (!ec) impl.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) throw std::runtime_error("Cannot listen on 127.0.0.1: " + ec.message());
    impl.port = impl.acceptor.local_endpoint().port();
    impl.keep_running.emplace(impl.io.get_executor());
    // Queued before the thread exists, so the acceptor is not touched from two threads.
    impl.accept_next();
    impl.io_thread = std::thread([&impl] { impl.run_io(); });
    // Set last: if a step above throws, stop() has nothing to undo and does not try to join a
    // thread.
    impl.started = true;
}

unsigned short Server::port() const { return impl_->port; }

const std::string& Server::token() const { return impl_->token; }

// Holds the real port only after start(); until then it is 0.
std::string Server::address() const { return "http://127.0.0.1:" + std::to_string(impl_->port) + "/"; }

std::string Server::page_url(std::string_view page) const {
    return address() + std::string(page) + "?token=" + impl_->token;
}

void Server::call_page(std::string_view function, const Json& args, const std::string& state,
                       Outbox::StatePart part) {
    const std::string message = call_message(function, args);
    const Outbox::Message queued{message, state, part};
    impl_->call_pages(std::span<const Outbox::Message>(&queued, 1));
}

void Server::send_to_pages(std::span<const Outbox::Message> messages) { impl_->call_pages(messages); }

void Server::stop_when_last_page_leaves(std::chrono::milliseconds grace) {
    asio::post(impl_->io, [&impl = *impl_, grace] {
        impl.last_page_grace = grace;
        // Armed at once in case the last page has already left.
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
        // Asio runs this as an ordinary handler on the I/O thread, not inside the signal handler,
        // so locking a mutex in signal_stop is allowed.
        impl.interrupt_signals->async_wait([&impl](beast::error_code ec, int) {
            if (!ec) impl.signal_stop();
        });
        installed->set_value();
    });
    // Needs a started server, because only the I/O thread runs the posted handler.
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
    // Makes a second call, such as the destructor's after an explicit stop(), return at once.
    impl.started = false;
    impl.close_everything();
    // Joined before the workers, so no more frames are read while they finish. Calling stop() on
    // the I/O thread would make it join itself.
    impl.io_thread.join();
    impl.workers.stop();
    impl.workers.join();
    impl.apart_calls.wait_until_idle();
}

}  // namespace tessary::bridge
