#pragma once
// What the listener, the HTTP sessions and the page sessions share: the
// server's settings, its threads, the connected pages and the queue kept for
// the next page. Internal to the bridge.
#include <boost/asio.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "bridge/operation_table.hpp"
#include "bridge/outbox.hpp"
#include "bridge/server.hpp"
#include "platform/background_tasks.hpp"

namespace tessary::bridge {

class PageSession;

struct Server::Impl {
    Impl(std::filesystem::path folder, ServerLimits server_limits);

    const std::filesystem::path web_folder;
    const ServerLimits limits;
    OperationTable operations;
    const std::string token;

    // Declared before the I/O context: sessions destroyed with the context
    // still hold strands on this pool.
    boost::asio::thread_pool workers{2};
    // Operations that wait for the user (dialogs), each on a thread of its
    // own; stop() waits for them.
    platform::BackgroundTasks apart_calls;
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor{io};
    boost::asio::steady_timer accept_retry{io};
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> keep_running;
    std::thread io_thread;
    unsigned short port = 0;
    bool started = false;

    // Guards which outboxes a host call goes to: the connected pages', or
    // `held` while none is connected, and whether the server is closing.
    // Host calls are queued under it, so every page gets them in one order.
    std::mutex routes_mutex;
    std::map<std::uint64_t, std::shared_ptr<Outbox>> page_outboxes;
    Outbox held;
    bool closing = false;

    // Guards the stop request that wait() waits for.
    std::mutex stop_mutex;
    std::condition_variable stop_signalled;
    bool stop_requested = false;

    // I/O thread only: the connected pages and the rules for stopping.
    std::map<std::uint64_t, std::shared_ptr<PageSession>> pages;
    std::uint64_t next_page_id = 1;
    bool any_page_joined = false;
    bool calls_held = false;  // Server::hold_calls(): no page's calls are read yet
    std::optional<std::chrono::milliseconds> last_page_grace;
    boost::asio::steady_timer no_pages_timer{io};
    std::optional<boost::asio::signal_set> interrupt_signals;

    void run_io();
    void accept_next();
    // I/O thread: a page has completed its handshake, or has gone.
    void page_joined(std::uint64_t id, const std::shared_ptr<PageSession>& page);
    void page_left(std::uint64_t id);
    void arm_no_pages_timer();
    // Queues a call of the page's functions for every connected page, or for
    // the next one. Waits while a page's outbox is full (never on the I/O
    // thread). Throws std::runtime_error once closing.
    void call_pages(std::span<const Outbox::Message> messages);
    void close_everything();
    void signal_stop();
};

}  // namespace tessary::bridge
