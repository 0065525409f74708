#pragma once
// The loopback server that the page talks to: static files from the web
// folder over HTTP, and the JSON protocol (protocol.hpp) over one WebSocket
// per page at ws://127.0.0.1:PORT/bridge?token=TOKEN.
//
// Threads: one I/O thread owns every socket. Operations the page calls run on
// two worker threads, in the order each page sent them; operations marked
// Scheduling::apart run on a thread of their own. Host-to-page calls may come
// from any thread: each page has its own bounded outbox (outbox.hpp) that the
// I/O thread empties, several messages to a frame when they pile up.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "bridge/operation_table.hpp"
#include "bridge/outbox.hpp"
#include "base/json.hpp"

namespace tessary::bridge {

struct ServerLimits {
    // Request line and headers of one HTTP request.
    std::size_t max_header_bytes = 8 * 1024;
    // Body of one HTTP request (the page sends none).
    std::size_t max_body_bytes = 1024;
    // One WebSocket message from the page; a larger one closes that page's
    // connection with "message too big".
    std::size_t max_message_bytes = 1024 * 1024;
    // Messages are batched into frames of at most this size (a single
    // larger message travels alone), sent at most once a frame interval
    // unless a whole frame's bytes wait.
    std::size_t max_frame_bytes = 64 * 1024;
    std::chrono::milliseconds frame_interval{16};
    // Host-to-page text waiting for one page (or, while none is connected,
    // for the next one). A host call that finds it full waits until the
    // page has taken some, so a flood of log lines slows the tool down
    // instead of filling memory. Answers never wait; reading from the page
    // pauses instead while its outbox is full. 2 MiB is several frames of
    // the page's drawing; a larger outbox only lets the text pile up (ten
    // downloads at once kept 8 MiB full and the memory it took resident).
    std::size_t max_pending_bytes = 2 * 1024 * 1024;
    // Reading from a page pauses while this many of its calls, or calls from
    // frames of this many bytes, are still unanswered.
    std::size_t max_unanswered_calls = 64;
    std::size_t max_unanswered_bytes = 4 * 1024 * 1024;
    // A page whose outbox stays full this long without taking anything is
    // closed, and what waits for it is dropped.
    std::chrono::milliseconds stall_timeout{5000};
};

class Server {
public:
    explicit Server(std::filesystem::path web_folder, ServerLimits limits = {});
    // Stops the server first (see stop()).
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Register every operation here before start(), or after hold_calls()
    // until open_calls(); the table is read-only once the page's calls run.
    OperationTable& operations();

    // Before start(): the server serves the page's files and takes its
    // connection at once, but reads none of its calls until open_calls(),
    // so the window can start while the program still sets up what the
    // calls need (it reads the download history meanwhile).
    void hold_calls();
    // Reads the page's calls from here on; any thread, once.
    void open_calls();

    // Listens on 127.0.0.1 on a free port and starts the threads. Throws
    // std::runtime_error in the system's words when it cannot listen.
    void start();

    unsigned short port() const;
    // The secret the page must present to open the WebSocket: 128 random
    // bits, new on every run.
    const std::string& token() const;
    // "http://127.0.0.1:PORT/"
    std::string address() const;
    // "http://127.0.0.1:PORT/PAGE?token=TOKEN": the address the window opens.
    std::string page_url(std::string_view page) const;

    // Calls a function of every connected page with JSON arguments. Returns
    // once the call is queued; calls reach every page in the order queued.
    // Waits while a page's outbox is full (see ServerLimits). While no page
    // is connected the calls wait in a queue for the next one. Throws
    // std::runtime_error once the server has stopped. `state`, when not
    // empty, names what the call tells of, and `part` how: a call that
    // tells the whole of it takes the place of the one of that state that
    // has not reached a page yet (see Outbox::push).
    void call_page(std::string_view function, const Json& args, const std::string& state = {},
                   Outbox::StatePart part = Outbox::StatePart::current);
    // The same for calls already written (CallWriter), queued for each page
    // in order under one lock: the lines of one read of a tool's output
    // cost one hand-over, not one a line.
    void send_to_pages(std::span<const Outbox::Message> messages);

    // After this, the server asks to stop when the last connected page has
    // been gone for `grace` (long enough for the page to reload).
    void stop_when_last_page_leaves(std::chrono::milliseconds grace);
    // After this, SIGINT and SIGTERM ask the server to stop.
    void stop_on_interrupt();
    // Wakes wait(). Any thread.
    void request_stop();
    // Blocks until request_stop() or one of the conditions above.
    void wait();
    // Closes every connection, waits for running operations to end and joins
    // the threads. Calls queued but not started are dropped.
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tessary::bridge
