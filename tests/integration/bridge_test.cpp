// The loopback bridge end to end: a real server on 127.0.0.1, a WebSocket
// client in the page's place, and raw sockets where the input must be wrong.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "bridge/page_front_end.hpp"
#include "bridge/server.hpp"
#include "page_client.hpp"
#include "scratch_folder.hpp"

namespace tessary::bridge {
namespace {

using namespace std::string_literals;

using test::PageClient;
using test::PageConnection;
using test::raw_exchange;
using test::status_of;

// Builds nested text of more than one character per level, which the std::string(count, char)
// constructor cannot do. Zero times gives an empty string.
std::string repeat(const std::string& text, int times) {
    std::string repeated;
    for (int i = 0; i < times; ++i) repeated += text;
    return repeated;
}

// A one-way gate: wait() blocks until open() (any number of times).
class Gate {
public:
    // The flag changes under the mutex, so a waiter cannot test it, find it false and then miss
    // the notification. The gate has no way to close again.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        // The predicate covers spurious wake-ups and also a gate opened before anyone waits, in
        // which case wait() returns at once. Tests rely on that when they open a gate early.
        changed_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;  // guards open_
    std::condition_variable changed_;
    bool open_ = false;
};

// Gives each test its own server, on its own port and scratch folder, with a few operations that
// echo, fail, log or block on demand. The operations capture the fixture and use its gates, so the
// server must be gone before the gates are; TearDown sees to that. Derived fixtures change only
// limits().
class BridgeTest : public ::testing::Test {
protected:
    // The server is built here and not in a constructor because limits() is virtual: a base class
    // constructor would not reach a derived fixture's override. The operations are in the table
    // before start(), so the first page to connect finds them all.
    void SetUp() override {
        std::filesystem::create_directories(scratch_ / "web");
        test::write_bytes(scratch_ / "web" / "index.html", "<!doctype html><title>page</title>");
        test::write_bytes(scratch_ / "web" / "app.js", "console.log(1);");
        // Lies beside the web folder, one step up from it, as bait for the path traversal rows.
        // Its text is what those replies are searched for.
        test::write_bytes(scratch_ / "secret.txt", "SECRET");
        server_ = std::make_unique<Server>(scratch_ / "web", limits());
        register_operations(server_->operations());
        server_->start();
    }

    void TearDown() override {
        // A test that fails early can leave "block" or "dialog" waiting. Opening both gates before
        // the server is destroyed lets those handlers return instead of holding a thread. For a
        // test that opened them itself this changes nothing.
        release_block_.open();
        release_dialog_.open();
        server_.reset();
    }

    virtual ServerLimits limits() const { return {}; }

    // The third and second arguments are the highest and lowest number of arguments a call may
    // have, which the refusals "echo takes 0 to 3 argument(s)" and "fail takes 0 argument(s)"
    // repeat.
    void register_operations(OperationTable& table) {
        table.add("echo", 0, 3, [](const Json& args) { return args; });
        table.add("fail", 0, 0, [](const Json&) -> Json { throw std::runtime_error("the disk is full"); });
        table.add("log_then_answer", 1, 1, [this](const Json& args) {
                      server_->call_page("handle_log", args);  // made while being answered
                      return Json("answered");
                  });
        // Unlike "dialog", this one has the default scheduling. It reports through entered_block_
        // that it is running, so a test can act while it is known to be stuck and not merely
        // queued.
        table.add("block", 0, 0, [this](const Json&) {
                      entered_block_.open();
                      release_block_.wait();
                      return Json("released");
                  });
        // Stands for an operation that waits for the user. Scheduling::apart is what lets later
        // calls on the same connection be answered while this one is still open.
        table.add("dialog", 0, 0, [this](const Json&) {
                      release_dialog_.wait();
                      return Json("chosen");
                  }, Scheduling::apart);
    }

    // Fills in the port and token of the running server and leaves the other members at their
    // defaults. The result is a copy, so a test can spoil one member without affecting later
    // connections.
    PageConnection good() const {
        PageConnection connection;
        connection.port = server_->port();
        connection.token = server_->token();
        return connection;
    }

    std::string port_text() const { return std::to_string(server_->port()); }

    // A good call on a fresh connection: the server still serves.
    void expect_still_serving() {
        PageClient page(good());
        page.call(99, "echo", {"still here"});
        EXPECT_EQ(page.answer(99)["result"], Json::array({"still here"}));
    }

    // An empty host leaves the header out altogether, which is not the same request as a Host
    // header with an empty value. "Connection: close" asks the server to end the connection after
    // its reply.
    std::string get(const std::string& target, const std::string& host) {
        std::string request = "GET " + target + " HTTP/1.1\r\n";
        if (!host.empty()) request += "Host: " + host + "\r\n";
        return raw_exchange(server_->port(), request + "Connection: close\r\n\r\n");
    }

    test::ScratchFolder scratch_;
    std::unique_ptr<Server> server_;
    Gate entered_block_;
    Gate release_block_;
    Gate release_dialog_;
};

TEST_F(BridgeTest, HostHeaderMustNameThisServer) {
    const std::string port = port_text();
    // A port that is surely another one and still valid: 50000 gives 50001, while 65535 has no
    // successor and gives 1.
    const std::string other_port = std::to_string(server_->port() == 65535 ? 1 : server_->port() + 1);
    struct Row { std::string host; int status; };
    // The refused rows come close to an allowed value: right name without the port, right name
    // with the wrong port, right port with another name, and the allowed text as a mere beginning
    // or part of a longer host. A prefix or substring comparison would let some of them pass.
    const Row rows[] = {
        {"127.0.0.1:" + port, 200},
        {"localhost:" + port, 200},
        {"", 403},                              // missing
        {"127.0.0.1", 403},                     // no port
        {"127.0.0.1:" + other_port, 403},
        {"evil.example:" + port, 403},          // DNS rebinding
        {"localhost.evil.example:" + port, 403},
        {"127.0.0.1:" + port + ".evil.example", 403},
        {"0.0.0.0:" + port, 403},
        {"[::1]:" + port, 403},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("Host: " + row.host);
        EXPECT_EQ(status_of(get("/index.html", row.host)), row.status);
    }
}

TEST_F(BridgeTest, TwoHostHeadersAreABadRequest) {
    const std::string good_host = "Host: 127.0.0.1:" + port_text() + "\r\n";
    // The first round repeats the very same valid header, so even two agreeing values are refused;
    // the second adds a foreign one, where picking the first or the last would matter. The s
    // suffix makes both list elements std::string, which the loop's braced list needs.
    for (const std::string& second : {good_host, "Host: evil.example\r\n"s}) {
        SCOPED_TRACE(second);
        std::string request = "GET /index.html HTTP/1.1\r\n" + good_host + second + "Connection: close\r\n\r\n";
        EXPECT_EQ(status_of(raw_exchange(server_->port(), request)), 400);
    }
}

TEST_F(BridgeTest, ServesOnlyFilesInsideTheWebFolder) {
    struct Row { std::string target; int status; };
    // The statuses tell two cases apart: 404 is for a well-formed path that names no file, 400 for
    // a target refused for its form. "/%252e%252e/secret.txt" decodes once to
    // "/%2e%2e/secret.txt", an ordinary name that does not exist, so it gets 404; a second
    // decoding would turn it into "..". "/./index.html" gets 400 although the file it points to
    // exists.
    const Row rows[] = {
        {"/", 200},
        {"/index.html?token=anything", 200},
        {"/app.js", 200},
        {"/missing.html", 404},
        {"/%252e%252e/secret.txt", 404},  // decoded once: a harmless odd name
        {"/../secret.txt", 400},
        {"/%2e%2e/secret.txt", 400},
        {"/%2E%2E%2Fsecret.txt", 400},
        {"/..%2fsecret.txt", 400},
        {"/..%5csecret.txt", 400},
        {"/..\\secret.txt", 400},
        {"/index.html%00.js", 400},
        {"//etc/passwd", 400},
        {"/%2fetc%2fpasswd", 400},
        {"/C:/Windows/win.ini", 400},
        {"/%zz", 400},
        {"/./index.html", 400},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.target);
        std::string reply = get(row.target, "127.0.0.1:" + port_text());
        EXPECT_EQ(status_of(reply), row.status);
        // Checked whatever the status is, so that file contents sent along with an error would
        // show too.
        EXPECT_EQ(reply.find("SECRET"), std::string::npos);
    }
}

TEST_F(BridgeTest, ResponsesCarryTheSecurityHeadersAndNoCors) {
    std::string reply = get("/app.js", "127.0.0.1:" + port_text());
    // The search text includes the line end, so a policy with anything appended to it does not
    // match.
    EXPECT_NE(reply.find("Content-Security-Policy: default-src 'self'; img-src 'self' https:\r\n"), std::string::npos);
    EXPECT_NE(reply.find("X-Content-Type-Options: nosniff"), std::string::npos);
    EXPECT_NE(reply.find("Content-Type: text/javascript"), std::string::npos);
    // The bare prefix covers the whole family of Access-Control headers; without them a browser
    // does not let a page of another origin read the reply.
    EXPECT_EQ(reply.find("Access-Control"), std::string::npos);
    EXPECT_NE(reply.find("console.log(1);"), std::string::npos);
}

TEST_F(BridgeTest, RefusesOtherMethodsAndOversizedRequests) {
    std::string host = "Host: 127.0.0.1:" + port_text() + "\r\n";
    // The target exists, the host is right and the body is complete, which leaves the method as
    // the one reason to refuse.
    EXPECT_EQ(status_of(raw_exchange(server_->port(), "POST /index.html HTTP/1.1\r\n" + host +
                                                          "Content-Length: 2\r\n\r\nhi")), 405);
    // The padding alone is 16 KiB, and the request line, the Host header and the header's name
    // push the head beyond that.
    EXPECT_EQ(status_of(raw_exchange(server_->port(), "GET / HTTP/1.1\r\n" + host + "X-Pad: " +
                                                          std::string(16 * 1024, 'a') + "\r\n\r\n")), 431);
    // Here the head is small and the method allowed; the 100,000 byte body is what earns 413.
    EXPECT_EQ(status_of(raw_exchange(server_->port(), "GET / HTTP/1.1\r\n" + host +
                                                          "Content-Length: 100000\r\n\r\n" + std::string(100000, 'b'))), 413);
    // Bytes that are not HTTP get no reply at all, hence the empty string. The call after it shows
    // that the server survived this and the three refusals before it.
    EXPECT_EQ(raw_exchange(server_->port(), "not http at all\r\n\r\n"), "");
    expect_still_serving();
}

TEST_F(BridgeTest, WebSocketNeedsTokenOriginHostAndPath) {
    const std::string port = port_text();
    const std::string token = server_->token();
    // Differs from the real token in the last character alone, whatever that is: a final 0 becomes
    // 1, anything else becomes 0. A comparison of lengths or of the leading characters would
    // accept it.
    std::string wrong_same_length = token;
    wrong_same_length.back() = token.back() == '0' ? '1' : '0';
    struct Row {
        std::string what;
        PageConnection connection;
        bool accepted;
    };
    // Starts from a good connection and applies a small change to the copy, so that a refused row
    // has one cause. Without this a row could pass because of some other mistake in it.
    auto with = [this](auto change) {
        PageConnection connection = good();
        change(connection);
        return connection;
    };
    const Row rows[] = {
        {"all good", good(), true},
        {"localhost origin and host", with([&](auto& c) { c.origin = "http://localhost:" + port; c.host = "localhost:" + port; }), true},
        {"no token", with([](auto& c) { c.target = "/bridge"; }), false},
        {"empty token", with([](auto& c) { c.token = ""; }), false},
        {"wrong token", with([&](auto& c) { c.token = wrong_same_length; }), false},
        {"token prefix", with([&](auto& c) { c.token = token.substr(0, 31); }), false},
        {"token twice", with([&](auto& c) { c.token = token + token; }), false},
        {"other path", with([&](auto& c) { c.target = "/index.html?token=" + token; }), false},
        {"foreign origin", with([](auto& c) { c.origin = "http://evil.example"; }), false},
        {"null origin", with([](auto& c) { c.origin = "null"; }), false},
        {"https origin", with([&](auto& c) { c.origin = "https://127.0.0.1:" + port; }), false},
        {"origin with path", with([&](auto& c) { c.origin = "http://127.0.0.1:" + port + "/"; }), false},
        {"origin on another port", with([](auto& c) { c.origin = "http://127.0.0.1:1"; }), false},
        {"no origin", with([](auto& c) { c.send_origin = false; }), false},
        {"foreign host", with([&](auto& c) { c.host = "evil.example:" + port; }), false},
    };
    // A row counts as accepted when a call over the connection is answered, not merely when the
    // handshake succeeds. A refusal arrives as a system_error; an exception of another type is not
    // taken for one. The good call at the end of each round shows that a refusal does not harm
    // later pages.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        bool accepted = true;
        try {
            PageClient page(row.connection);
            page.call(1, "echo", {row.what});
            EXPECT_EQ(page.answer(1)["result"], Json::array({row.what}));
        } catch (const boost::system::system_error&) {
            accepted = false;
        }
        EXPECT_EQ(accepted, row.accepted);
        expect_still_serving();
    }
}

TEST_F(BridgeTest, BadMessagesGetErrorAnswersAndTheConnectionStays) {
    PageClient page(good());
    struct Row { std::string frame; std::optional<Json> id; std::string error_part; };
    // The limit is 32 levels. 33 brackets are refused as too deep, and so are 32 objects around an
    // inner {}, which make 33; exactly 32 brackets pass the depth check and fail later, for not
    // holding a call. A number overflow refuses the whole frame: in the row with -1e999 after a
    // valid call, the answer has no id and the call gets no result. The row with a NUL gives its
    // length, 3, because the literal would otherwise end at that byte.
    const Row rows[] = {
        {"{not json", std::nullopt, "Malformed JSON"},
        {"", std::nullopt, "Malformed JSON"},
        {"42", std::nullopt, "must hold a JSON object"},
        {std::string(40, '[') + std::string(40, ']'), std::nullopt, "deeper"},
        {std::string(33, '[') + std::string(33, ']'), std::nullopt, "deeper"},
        {repeat("{\"a\":", 32) + "{}" + std::string(32, '}'), std::nullopt, "deeper"},
        {std::string(32, '[') + std::string(32, ']'), std::nullopt, "must be a JSON object"},  // deep enough
        {"1e999", std::nullopt, "number overflow"},
        {std::string("{}\0", 3) + std::string(40, '['), std::nullopt, "NUL byte"},  // found by the fuzzer
        {R"({"id": 1, "call": "echo", "args": [1e999]})", std::nullopt, "number overflow"},
        {R"([{"id": 1, "call": "echo", "args": [1]}, -1e999])", std::nullopt, "number overflow"},
        {R"({"id": 1, "call": "no_such_operation", "args": []})", 1, "Unknown operation: no_such_operation"},
        {R"({"id": 2, "call": "echo", "args": [1, 2, 3, 4]})", 2, "echo takes 0 to 3 argument(s), got 4"},
        {R"({"id": 3, "call": "fail", "args": [true]})", 3, "fail takes 0 argument(s), got 1"},
        {R"({"id": 4, "call": "echo", "args": "x"})", 4, "\"args\" must be a JSON array"},
        {R"({"id": "five", "args": []})", "five", "must name its operation"},
        {R"({"id": 6, "call": "fail", "args": []})", 6, "the disk is full"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.frame);
        page.send(row.frame);
        // Takes the next message as it comes rather than looking for an id, since refusals of
        // unreadable frames carry none.
        Json answer = page.next();
        ASSERT_TRUE(answer.contains("error")) << answer;
        EXPECT_NE(answer["error"].get<std::string>().find(row.error_part), std::string::npos) << answer;
        EXPECT_EQ(answer.contains("id"), row.id.has_value());
        if (row.id) {
            EXPECT_EQ(answer["id"], *row.id);
        }
        // Sent over the same connection after every bad frame, so a connection that was closed or
        // stuck shows at the row that caused it.
        page.call(100, "echo", Json::array());
        EXPECT_EQ(page.answer(100)["result"], Json::array());
    }
}

TEST_F(BridgeTest, ArrayFrameRunsItsCallsInOrder) {
    PageClient page(good());
    // The unknown operation in second place does not stop the third call, and the 17 at the end is
    // answered too, without an id because it has none to give back.
    page.send(R"([{"id": 1, "call": "echo", "args": ["a"]}, {"id": 2, "call": "nope"},
                  {"id": 3, "call": "echo", "args": ["b"]}, 17])");
    EXPECT_EQ(page.next(), (Json{{"id", 1}, {"result", {"a"}}}));
    EXPECT_EQ(page.next()["id"], 2);
    EXPECT_EQ(page.next(), (Json{{"id", 3}, {"result", {"b"}}}));
    auto last = page.next();
    EXPECT_TRUE(last.contains("error") && !last.contains("id")) << last;
}

// Lowers the message limit to 64 KiB, so a 100 KiB argument is enough to exceed it.
class SmallMessageBridgeTest : public BridgeTest {
    ServerLimits limits() const override {
        ServerLimits small;
        small.max_message_bytes = 64 * 1024;
        return small;
    }
};

TEST_F(SmallMessageBridgeTest, OversizedFrameClosesOnlyThatConnection) {
    // Connected before the oversized frame is sent, so that its later answer proves an existing
    // connection was left alone; the call on a fresh connection at the end covers new ones.
    PageClient other(good());
    {
        PageClient page(good());
        // The server closes the connection; the write itself may already fail.
        EXPECT_THROW(
            {
                page.call(1, "echo", {std::string(100 * 1024, 'x')});
                page.next();
            },
            boost::system::system_error);
    }
    other.call(2, "echo", {"fine"});
    EXPECT_EQ(other.answer(2)["result"], Json::array({"fine"}));
    expect_still_serving();
}

// The page learns why: a close frame with 1009 (message too big), not a
// connection that merely drops (1006). The browser's side, where the drop
// showed, is in tests/e2e/bridge-limits.test.mjs.
TEST_F(SmallMessageBridgeTest, OversizedFrameIsClosedWithTooBig) {
    PageClient page(good());
    boost::system::error_code written;
    page.stream().write(boost::asio::buffer(std::string(100 * 1024, 'x')), written);
    boost::beast::flat_buffer buffer;
    boost::system::error_code read;
    page.stream().read(buffer, read);
    EXPECT_EQ(read, boost::beast::websocket::error::closed) << read.message();
    EXPECT_EQ(page.stream().reason().code, boost::beast::websocket::close_code::too_big);
    expect_still_serving();
}

TEST_F(BridgeTest, HostCallsFromSeveralThreadsKeepEachThreadsOrder) {
    PageClient page(good());
    constexpr int threads = 4;
    constexpr int calls_each = 3000;
    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t) {
        callers.emplace_back([this, t] {
            for (int i = 0; i < calls_each; ++i) server_->call_page("handle_log", {t, i});
        });
    }
    // Holds for each thread the number its next message must carry. How the threads interleave is
    // free: thread 2's call 5 may come before or after thread 0's call 1, but not before thread
    // 2's call 4.
    std::vector<int> next_expected(threads, 0);
    for (int received = 0; received < threads * calls_each; ++received) {
        Json message = page.next();
        ASSERT_EQ(message["call"], "handle_log");
        int t = message["args"][0];
        ASSERT_EQ(message["args"][1], next_expected[t]) << "thread " << t;
        ++next_expected[t];
    }
    for (auto& caller : callers) caller.join();
    // 12,000 messages arrived, so a smaller number of frames means that at least one frame carried
    // several.
    EXPECT_LT(page.frames(), static_cast<std::size_t>(threads * calls_each)) << "busy queues are batched";
}

// A page that sends calls whose answers are large (the id is echoed) and
// never reads them, until the server closes it or the test ends it.
class FloodingPage {
public:
    explicit FloodingPage(const PageConnection& connection) : page_(connection) {
        // A small receive buffer: the kernel would otherwise take tens of
        // megabytes of answers for the page before the server sees it stall.
        int bytes = 64 * 1024;
        ::setsockopt(page_.stream().next_layer().native_handle(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
        // The thread uses page_, so page_ is declared before flood_ and the destructor waits for
        // the thread before either member goes. The loop has no end of its own: it stops when a
        // write throws because the connection is gone.
        flood_ = std::async(std::launch::async, [this] {
            // The refusal of the unknown operation repeats the id, so each call of about 256 KiB
            // brings back an answer at least as large. The number appended to it keeps the ids
            // distinct.
            const std::string id(256 * 1024, 'i');
            try {
                for (int i = 0;; ++i) page_.call(id + std::to_string(i), "no_such_operation", Json::array());
            } catch (const boost::system::system_error&) {
                // Closed by the server, or by end() below.
            }
        });
    }
    ~FloodingPage() { end(); }

    // True when the server closes the connection within `limit`.
    bool closed_by_server_within(std::chrono::seconds limit) {
        // The future becomes ready only when a write has failed. That points to the server as long
        // as end() has not been called before.
        return flood_.wait_for(limit) == std::future_status::ready;
    }

    // Shutting the socket down makes a write blocked in the other thread fail, which ends its
    // loop. Both steps may be repeated, as happens when a test calls end() and the destructor
    // follows: wait(), unlike get(), leaves the future valid.
    void end() {
        ::shutdown(page_.stream().next_layer().native_handle(), SHUT_RDWR);
        flood_.wait();
    }

private:
    PageClient page_;
    std::future<void> flood_;
};

TEST_F(BridgeTest, APageThatDoesNotReadHoldsUpNoOtherPagesAnswers) {
    PageClient reader(good());
    FloodingPage stuck(good());
    // Every round needs a prompt answer while the other page's unread answers pile up; if both
    // shared one queue or one blocking write, the reader would hang here.
    for (int i = 0; i < 100; ++i) {
        reader.call(i, "echo", {i});
        ASSERT_EQ(reader.answer(i)["result"], Json::array({i}));
    }
    stuck.end();
    expect_still_serving();
}

// With 256 KiB allowed to be pending, a single answer to the flooding page already exceeds the
// limit, as its id alone is 256 KiB and a number. The 300 ms stall timeout keeps the test short.
class TightOutboxBridgeTest : public BridgeTest {
    ServerLimits limits() const override {
        ServerLimits tight;
        tight.max_pending_bytes = 256 * 1024;
        tight.stall_timeout = std::chrono::milliseconds(300);
        return tight;
    }
};

TEST_F(TightOutboxBridgeTest, APageWhoseOutboxStaysFullIsClosedAndHostCallsGoOn) {
    PageClient reader(good());
    FloodingPage stuck(good());
    // Host calls wait for the stuck page's full outbox only until it is
    // closed; the reading page gets every one of them.
    for (int i = 0; i < 200; ++i) server_->call_page("handle_log", {i});
    // Far longer than the 300 ms timeout, to allow for slow machines; the wait ends as soon as the
    // connection closes.
    EXPECT_TRUE(stuck.closed_by_server_within(std::chrono::seconds(60)));
    // The calls are read only now, after all 200 were made. They are small enough to have waited
    // in this page's own outbox, and must come complete and in order.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(reader.next()["args"][0], i);
    reader.call(1, "echo", {"after"});
    EXPECT_EQ(reader.answer(1)["result"], Json::array({"after"}));
}

// Sets only the outbox size, 64 KiB, and leaves the stall timeout at its default, since the page
// here is slow but does read.
class SmallOutboxBridgeTest : public BridgeTest {
    ServerLimits limits() const override {
        ServerLimits small;
        small.max_pending_bytes = 64 * 1024;
        return small;
    }
};

TEST_F(SmallOutboxBridgeTest, AFloodWaitsForAReadingPageAndLosesNothing) {
    PageClient page(good());
    constexpr int lines = 8000;  // 8 MB: far beyond the outbox, and beyond the sockets' buffers while the page sleeps
    // The calls come from a second thread because call_page waits while the outbox is full. Made
    // from the test's own thread, which is also the reader, they would wait for room that nobody
    // makes.
    auto flood = std::async(std::launch::async, [this] {
        const std::string text(1000, 'x');
        for (int i = 0; i < lines; ++i) server_->call_page("handle_log", {i, text});
    });
    for (int i = 0; i < lines; ++i) {
        Json message = page.next();
        ASSERT_EQ(message["args"][0], i);
        // Happens at messages 0, 1000 and so on to 7000: eight pauses, 400 ms in all, during which
        // the outbox fills up again.
        if (i % 1000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a page that reads slowly
    }
    // get() passes on an exception thrown by call_page in the other thread, which wait() would
    // hide.
    flood.get();
}

// The window starts while the program still sets up its operations: the
// server serves the page's files, takes its connection and sends it host
// calls meanwhile, and runs its calls only once they are opened, with every
// operation registered by then.
TEST(HeldCallsTest, APagesCallsWaitForTheOperationsItsFilesAndHostCallsDoNot) {
    test::ScratchFolder scratch;
    std::filesystem::create_directories(scratch / "web");
    test::write_bytes(scratch / "web" / "index.html", "<!doctype html><title>page</title>");
    Server server(scratch / "web");
    server.hold_calls();
    server.start();
    const std::string request = "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                "\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(status_of(raw_exchange(server.port(), request)), 200);
    PageConnection connection;
    connection.port = server.port();
    connection.token = server.token();
    PageClient page(connection);
    page.call(1, "set_up_later", Json::array());
    server.call_page("handle_log", {"while setting up\n"});
    EXPECT_EQ(page.next(), (Json{{"call", "handle_log"}, {"args", {"while setting up\n"}}}));
    // Time for the call to reach the server, which would refuse it as
    // unknown if it read it now.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.operations().add("set_up_later", 0, 0, [](const Json&) { return Json("ready"); });
    server.open_calls();
    EXPECT_EQ(page.answer(1)["result"], "ready");
}

TEST_F(BridgeTest, CallsQueuedWithoutAPageReachTheNextPage) {
    // Made before any page has connected: the call is kept, neither dropped nor refused.
    server_->call_page("handle_log", {"early\n"});
    PageClient page(good());
    EXPECT_EQ(page.next(), (Json{{"call", "handle_log"}, {"args", {"early\n"}}}));
}

// A newer record takes the place of its tab's record not sent yet, so that it
// leaves as soon as the older would have, however many lines follow; a final
// status is never replaced, and the tab's next job's records come after it.
TEST_F(BridgeTest, AProgressRecordNotSentYetGivesWayToItsTabsNewerOneAndFinalStatusesAllArrive) {
    PageFrontEnd front_end(*server_);
    auto progress = [](double percent) { return Json{{"status", "downloading"}, {"percent", percent}}; };
    // Queued while no page is connected, so that nothing is sent between.
    front_end.update_progress("a", progress(1));
    front_end.handle_log("one\n", "a");
    front_end.update_progress("b", progress(10));
    // Takes the place of progress(1), at the head of the queue, so it is sent before "one\n"
    // although it was made after it. Tab b's record lies between and is not touched.
    front_end.update_progress("a", progress(2));
    front_end.update_progress("a", {{"status", "finished"}});
    front_end.update_progress("b", {{"status", "error"}});
    // The finished status closes the earlier run of tab a, so this record gets a new place at the
    // end instead of replacing anything. The call after it then replaces this one, and progress(3)
    // is not sent.
    front_end.update_progress("a", progress(3));  // the tab's next job
    front_end.update_progress("a", progress(4));

    PageClient page(good());
    const Json expected[] = {
        {{"call", "update_progress"}, {"args", {"a", progress(2)}}},
        {{"call", "handle_log"}, {"args", {"one\n", "a"}}},
        {{"call", "update_progress"}, {"args", {"b", progress(10)}}},
        {{"call", "update_progress"}, {"args", {"a", {{"status", "finished"}}}}},
        {{"call", "update_progress"}, {"args", {"b", {{"status", "error"}}}}},
        {{"call", "update_progress"}, {"args", {"a", progress(4)}}},
    };
    // Comparing message by message checks order as well as content: the eight calls must come out
    // as exactly these six at the front of the queue.
    for (const Json& message : expected) EXPECT_EQ(page.next(), message);
}

// A running job's record, written as text with no tree, reaches the page as
// its tree does, and takes and gives way to its tab's records as any running
// record does.
TEST_F(BridgeTest, ARunningJobsRecordWrittenAsTextArrivesAsItsTreeAndGivesWayToItsTabsNewerOne) {
    PageFrontEnd front_end(*server_);
    const engine::ProgressRecord first{engine::read_progress_line("[download]  10.0% at 1MiB/s ETA 00:09"), {}};
    const engine::ProgressRecord second{engine::read_progress_line("[download]  20.0% at 2MiB/s ETA 00:04"),
                                        {{2, 3, 0}, "", "A list \xFF"}};
    // Queued while no page is connected, so that nothing is sent between.
    front_end.update_progress("a", {{"status", "downloading"}, {"percent", 5}});
    front_end.update_running_progress("a", first);
    front_end.handle_log("one\n", "a");
    front_end.update_running_progress("a", second);
    front_end.update_progress("a", {{"status", "finished"}});
    front_end.update_running_progress("a", first);  // the tab's next job

    PageClient page(good());
    const Json expected[] = {
        {{"call", "update_progress"}, {"args", {"a", second.to_json()}}},
        {{"call", "handle_log"}, {"args", {"one\n", "a"}}},
        {{"call", "update_progress"}, {"args", {"a", {{"status", "finished"}}}}},
        {{"call", "update_progress"}, {"args", {"a", first.to_json()}}},
    };
    for (const Json& message : expected) EXPECT_EQ(page.next(), message);
    EXPECT_EQ(second.to_json()["title"], "A list \xEF\xBF\xBD");
    EXPECT_EQ(second.to_json()["items"], 3);
}

// A job's thread holds its lines and records and hands them on together at
// each read's end, in order and with the records' replacing, and once it
// holds a frame's bytes without waiting for the read's end.
TEST_F(BridgeTest, HeldLinesAndRecordsArriveInOrderWhenHandedOnAndAFramesWorthAtOnce) {
    PageClient page(good());
    PageFrontEnd front_end(*server_);
    auto progress = [](double percent) { return Json{{"status", "downloading"}, {"percent", percent}}; };
    front_end.begin_held_calls();
    front_end.update_progress("a", progress(1));
    front_end.handle_log("one\n", "a");
    front_end.update_progress("a", progress(2));
    front_end.send_held_calls();
    EXPECT_EQ(page.next(), (Json{{"call", "update_progress"}, {"args", {"a", progress(2)}}}));
    EXPECT_EQ(page.next(), (Json{{"call", "handle_log"}, {"args", {"one\n", "a"}}}));

    const std::string long_line(1000, 'x');
    for (int i = 0; i < 100; ++i) front_end.handle_log(long_line, "a");  // 100 kB: more than is held
    for (int i = 0; i < 60; ++i) EXPECT_EQ(page.next()["args"][0], long_line);
    front_end.end_held_calls();
    for (int i = 60; i < 100; ++i) EXPECT_EQ(page.next()["args"][0], long_line);
    // No longer held: goes at once.
    front_end.handle_log("after\n");
    EXPECT_EQ(page.next()["args"][0], "after\n");
}

// A tool's running stage gives way to its newer one, per tool; its final
// stage is never replaced, and the fetch's end follows in order.
TEST_F(BridgeTest, AToolsRunningStageGivesWayToItsNewerOneAndFinalStagesAllArrive) {
    PageFrontEnd front_end(*server_);
    auto stage = [](const char* tool, const char* name, int received) {
        return Json{{"tool", tool}, {"stage", name}, {"received", received}};
    };
    front_end.tools_progress(stage("ffmpeg", "downloading", 1));
    front_end.tools_progress(stage("deno", "downloading", 5));
    front_end.tools_progress(stage("ffmpeg", "downloading", 2));
    // A change of stage name counts as a newer running stage too: it replaces "downloading" with 2
    // received, which had replaced the one with 1, and keeps ffmpeg's place ahead of deno.
    front_end.tools_progress(stage("ffmpeg", "checking", 3));
    // A final stage is queued behind and does not replace the tool's running stage, so deno's
    // "downloading" is still sent and "failed" follows it.
    front_end.tools_progress(stage("deno", "failed", 5));
    front_end.tools_progress(stage("ffmpeg", "done", 3));
    front_end.tools_finished({{"state", "error"}});

    PageClient page(good());
    const Json expected[] = {
        {{"call", "tools_progress"}, {"args", {stage("ffmpeg", "checking", 3)}}},
        {{"call", "tools_progress"}, {"args", {stage("deno", "downloading", 5)}}},
        {{"call", "tools_progress"}, {"args", {stage("deno", "failed", 5)}}},
        {{"call", "tools_progress"}, {"args", {stage("ffmpeg", "done", 3)}}},
        {{"call", "tools_finished"}, {"args", {{{"state", "error"}}}}},
    };
    // Seven calls give five messages; the two that are missing are ffmpeg's first and second
    // downloading stages.
    for (const Json& message : expected) EXPECT_EQ(page.next(), message);
}

TEST_F(BridgeTest, BlockedOperationDoesNotStopLogDelivery) {
    PageClient page(good());
    page.call(1, "block", Json::array());
    // Without this wait the log line might be delivered before the operation starts, and the test
    // would show nothing about a blocked one.
    entered_block_.wait();
    server_->call_page("handle_log", {"while blocked\n"});
    // The answer cannot come first, because the operation is held until the gate opens below.
    EXPECT_EQ(page.next()["args"][0], "while blocked\n");
    release_block_.open();
    EXPECT_EQ(page.next(), (Json{{"id", 1}, {"result", "released"}}));
}

TEST_F(BridgeTest, OperationWaitingForTheUserRunsApart) {
    PageClient page(good());
    page.call(1, "dialog", Json::array());
    // The second call is sent while the first is still waiting; were the two run one after the
    // other, the next reads would hang, as the gate opens only after them.
    page.call(2, "log_then_answer", {"from inside\n"});
    // A host call made while an operation is being answered arrives, and
    // before that operation's answer, while the dialog is still open.
    EXPECT_EQ(page.next(), (Json{{"call", "handle_log"}, {"args", {"from inside\n"}}}));
    EXPECT_EQ(page.next(), (Json{{"id", 2}, {"result", "answered"}}));
    release_dialog_.open();
    EXPECT_EQ(page.next(), (Json{{"id", 1}, {"result", "chosen"}}));
}

TEST_F(BridgeTest, InvalidUtf8IsReplacedNotRefused) {
    PageClient page(good());
    // The byte e9 is an accented e in Latin-1 but invalid here in UTF-8, where it must be followed
    // by continuation bytes. It becomes the three bytes of U+FFFD, and the text around it, line
    // break included, is kept.
    server_->call_page("handle_log", {std::string("caf\xe9\n")});
    EXPECT_EQ(page.next()["args"][0], "caf\xef\xbf\xbd\n");
}

TEST_F(BridgeTest, LastPageLeavingEndsTheWaitAfterTheGrace) {
    { PageClient page(good()); page.call(1, "echo", Json::array()); page.answer(1); }
    // Called after the page has been connected, answered and destroyed, so the wait has to end
    // even though no further page comes or goes.
    server_->stop_when_last_page_leaves(std::chrono::milliseconds(50));
    // Waits in another thread so that the test can put a limit on it: ten seconds, against a grace
    // of 50 ms.
    auto waited = std::async(std::launch::async, [this] { server_->wait(); });
    EXPECT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST_F(BridgeTest, CallsAfterStopThrow) {
    server_->stop();
    // A stopped server has no next page to keep the call for, so it throws instead of queueing as
    // it does when no page is connected yet.
    EXPECT_THROW(server_->call_page("handle_log", {"late\n"}), std::runtime_error);
}

}  // namespace
}  // namespace tessary::bridge
