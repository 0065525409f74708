#include "platform/local_channel.hpp"

#include <windows.h>
#include <sddl.h>

#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "base/ascii.hpp"
#include "platform/sha256.hpp"
#include "platform/utf8_path.hpp"
#include "platform/win32_text.hpp"

namespace tessary::platform {

namespace {

using win32::Handle;
using win32::last_error;
using Clock = std::chrono::steady_clock;
constexpr DWORD max_answer_bytes = 4096;

// The same folder gives the same name whichever way its path is spelt in case.
std::wstring pipe_name(const std::filesystem::path& place) {
    std::string text = win32::narrow(std::filesystem::absolute(place).wstring());
    for (char& c : text) c = ascii::to_lower(c);
    return L"\\\\.\\pipe\\TessaryDownloader-" + win32::wide(sha256_hex(text).substr(0, 32));
}

// The user a process runs as, as the bytes of its SID.
std::vector<unsigned char> user_sid_of(HANDLE process) {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) throw last_error("cannot read the process's user");
    Handle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        throw last_error("cannot read the process's user");
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const auto* bytes = static_cast<const unsigned char*>(sid);
    return std::vector<unsigned char>(bytes, bytes + ::GetLengthSid(sid));
}

// An access list that lets this user alone open the pipe.
class OwnerOnly {
public:
    OwnerOnly() {
        std::vector<unsigned char> sid = user_sid_of(::GetCurrentProcess());
        LPWSTR text = nullptr;
        if (!::ConvertSidToStringSidW(sid.data(), &text)) throw last_error("cannot write the user's SID");
        const std::wstring sddl = L"D:P(A;;GA;;;" + std::wstring(text) + L")";
        ::LocalFree(text);
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_,
                                                                    nullptr))
            throw last_error("cannot make the channel's access list");
        attributes_.nLength = sizeof(attributes_);
        attributes_.lpSecurityDescriptor = descriptor_;
        attributes_.bInheritHandle = FALSE;
    }
    ~OwnerOnly() { ::LocalFree(descriptor_); }
    OwnerOnly(const OwnerOnly&) = delete;
    OwnerOnly& operator=(const OwnerOnly&) = delete;
    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

DWORD milliseconds_left(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<DWORD>(left) : 0;
}

// Waits for an overlapped call that `started` (its return value) began; on
// `stop` or the deadline the call is cancelled. The bytes moved, or
// nullopt when the call failed, was cancelled or ran out of time; `error`
// gets the failure's code.
std::optional<DWORD> finish(HANDLE file, OVERLAPPED& call, BOOL started, Clock::time_point deadline,
                            HANDLE stop, DWORD& error) {
    error = started ? ERROR_SUCCESS : ::GetLastError();
    if (!started && error != ERROR_IO_PENDING) return std::nullopt;
    HANDLE waits[2] = {call.hEvent, stop};
    const DWORD woke = ::WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, milliseconds_left(deadline));
    if (woke != WAIT_OBJECT_0) ::CancelIoEx(file, &call);
    DWORD moved = 0;
    if (!::GetOverlappedResult(file, &call, &moved, TRUE)) {
        error = ::GetLastError();
        return std::nullopt;
    }
    if (woke != WAIT_OBJECT_0) {
        error = ERROR_TIMEOUT;
        return std::nullopt;
    }
    error = ERROR_SUCCESS;
    return moved;
}

struct Overlapped {
    Overlapped() : event(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        if (!event) throw last_error("cannot make an event");
    }
    OVERLAPPED& fresh() {
        call = OVERLAPPED{};
        call.hEvent = event.get();
        ::ResetEvent(event.get());
        return call;
    }
    Handle event;
    OVERLAPPED call{};
};

}  // namespace

struct LocalChannelListener::Impl {
    Handler handler;
    LocalChannelLimits limits;
    Handle pipe;
    Handle stop;
    std::thread thread;

    void serve() {
        Overlapped io;
        for (;;) {
            DWORD error = 0;
            OVERLAPPED& connect = io.fresh();
            const BOOL connected = ::ConnectNamedPipe(pipe.get(), &connect);
            if (!connected && ::GetLastError() == ERROR_PIPE_CONNECTED) {
                answer(io);
            } else if (finish(pipe.get(), connect, connected, Clock::time_point::max(), stop.get(), error)) {
                answer(io);
            } else if (::WaitForSingleObject(stop.get(), 0) == WAIT_OBJECT_0) {
                return;
            }
            ::DisconnectNamedPipe(pipe.get());
        }
    }

    void answer(Overlapped& io) {
        const auto deadline = Clock::now() + limits.read_limit;
        std::string message(limits.max_message_bytes + 1, '\0');
        DWORD error = 0;
        OVERLAPPED& read = io.fresh();
        const BOOL done =
            ::ReadFile(pipe.get(), message.data(), static_cast<DWORD>(message.size()), nullptr, &read);
        const std::optional<DWORD> got = finish(pipe.get(), read, done, deadline, stop.get(), error);
        if (!got || *got > limits.max_message_bytes) return;  // ERROR_MORE_DATA: too long
        message.resize(*got);
        std::string reply;
        try {
            reply = handler(message);
        } catch (const std::exception&) {
            return;
        }
        OVERLAPPED& write = io.fresh();
        const BOOL wrote = ::WriteFile(pipe.get(), reply.data(), static_cast<DWORD>(reply.size()), nullptr, &write);
        if (!finish(pipe.get(), write, wrote, deadline, stop.get(), error)) return;
        // Disconnecting drops what the sender has not read yet: wait until it
        // has closed its end (its read then fails with a broken pipe).
        char rest;
        OVERLAPPED& drain = io.fresh();
        const BOOL drained = ::ReadFile(pipe.get(), &rest, 1, nullptr, &drain);
        finish(pipe.get(), drain, drained, deadline, stop.get(), error);
    }
};

LocalChannelListener::LocalChannelListener(const std::filesystem::path& place, Handler handler,
                                           LocalChannelLimits limits)
    : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    impl_->limits = limits;
    OwnerOnly access;
    // The first instance of its name, or another program already holds the
    // name (and would hear what later starts send).
    impl_->pipe = Handle(::CreateNamedPipeW(
        pipe_name(place).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, max_answer_bytes,
        static_cast<DWORD>(limits.max_message_bytes + 1), 0, access.attributes()));
    if (!impl_->pipe) throw last_error("cannot make the channel " + utf8_from_path(place));
    impl_->stop = Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!impl_->stop) throw last_error("cannot make an event");
    impl_->thread = std::thread([impl = impl_.get()] { impl->serve(); });
}

LocalChannelListener::~LocalChannelListener() {
    if (impl_->thread.joinable()) {
        ::SetEvent(impl_->stop.get());
        impl_->thread.join();
    }
}

std::optional<std::string> send_to_local_channel(const std::filesystem::path& place, std::string_view message,
                                                 std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    const std::wstring name = pipe_name(place);
    Handle pipe;
    for (;;) {
        pipe = Handle(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (pipe) break;
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return std::nullopt;
        if (error != ERROR_PIPE_BUSY) throw last_error("cannot reach " + utf8_from_path(place));
        if (milliseconds_left(deadline) == 0) throw std::runtime_error("the running copy did not answer in time");
        ::WaitNamedPipeW(name.c_str(), milliseconds_left(deadline));
    }
    // Only a copy run by this user may hear the message.
    ULONG server = 0;
    if (!::GetNamedPipeServerProcessId(pipe.get(), &server)) throw last_error("cannot tell who made " + utf8_from_path(place));
    Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server));
    if (!process || user_sid_of(process.get()) != user_sid_of(::GetCurrentProcess()))
        throw std::system_error(ERROR_ACCESS_DENIED, std::system_category(), utf8_from_path(place) + " is not this user's");
    // The user just started this program: let the running copy bring its
    // window to the front, which Windows otherwise forbids a background one.
    ::AllowSetForegroundWindow(static_cast<DWORD>(server));
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!::SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr)) throw last_error("cannot use the channel");
    Overlapped io;
    DWORD error = 0;
    OVERLAPPED& write = io.fresh();
    const BOOL wrote = ::WriteFile(pipe.get(), message.data(), static_cast<DWORD>(message.size()), nullptr, &write);
    if (!finish(pipe.get(), write, wrote, deadline, nullptr, error))
        throw std::runtime_error("the running copy took no message");
    std::string answer(max_answer_bytes, '\0');
    OVERLAPPED& read = io.fresh();
    const BOOL done = ::ReadFile(pipe.get(), answer.data(), max_answer_bytes, nullptr, &read);
    const std::optional<DWORD> got = finish(pipe.get(), read, done, deadline, nullptr, error);
    if (!got && error == ERROR_BROKEN_PIPE) return std::string();  // closed unanswered
    if (!got) throw std::runtime_error("the running copy did not answer in time");
    answer.resize(*got);
    return answer;
}

}  // namespace tessary::platform
