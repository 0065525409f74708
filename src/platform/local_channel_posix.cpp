#include "platform/local_channel.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace tessary::platform {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t max_answer_bytes = 4096;

[[noreturn]] void throw_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

sockaddr_un socket_address(const std::filesystem::path& place) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = place.native();
    if (text.size() >= sizeof(address.sun_path))
        throw std::system_error(ENAMETOOLONG, std::generic_category(), "the channel's path " + text + " is too long");
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// The folder holding the socket: the user's own, entered by nobody else.
void make_private_folder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) throw_errno("cannot look at " + folder.string());
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        throw std::system_error(EPERM, std::generic_category(), folder.string() + " is not a folder of this user's");
    if (::chmod(folder.c_str(), S_IRWXU) != 0) throw_errno("cannot make " + folder.string() + " private");
}

bool peer_is_this_user(int fd) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

int milliseconds_left(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads until the other end has finished sending; nullopt when it sends more
// than `bound` bytes or has not finished by `deadline`.
std::optional<std::string> read_all(int fd, std::size_t bound, Clock::time_point deadline) {
    std::string text;
    char buffer[4096];
    for (;;) {
        pollfd wait{fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, milliseconds_left(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > bound) return std::nullopt;
    }
}

bool write_all(int fd, std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        pollfd wait{fd, POLLOUT, 0};
        const int ready = ::poll(&wait, 1, milliseconds_left(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (sent < 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

}  // namespace

struct LocalChannelListener::Impl {
    Handler handler;
    LocalChannelLimits limits;
    Descriptor listener;
    int wake[2] = {-1, -1};  // written once to end the thread
    std::thread thread;

    void serve() {
        for (;;) {
            pollfd waits[2] = {{listener.get(), POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0 && errno != EINTR) return;
            if (waits[1].revents != 0) return;
            if (waits[0].revents == 0) continue;
            Descriptor peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (peer.get() >= 0) answer(peer.get());
        }
    }

    void answer(int fd) {
        if (!peer_is_this_user(fd)) return;
        const auto deadline = Clock::now() + limits.read_limit;
        const std::optional<std::string> message = read_all(fd, limits.max_message_bytes, deadline);
        if (!message) return;
        std::string reply;
        try {
            reply = handler(*message);
        } catch (const std::exception&) {
            return;  // no answer: the sender hears the channel close
        }
        write_all(fd, reply, deadline);
    }
};

LocalChannelListener::LocalChannelListener(const std::filesystem::path& place, Handler handler,
                                           LocalChannelLimits limits)
    : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    impl_->limits = limits;
    make_private_folder(place.parent_path());
    const sockaddr_un address = socket_address(place);
    if (::unlink(place.c_str()) != 0 && errno != ENOENT) throw_errno("cannot remove the old channel " + place.string());
    impl_->listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int fd = impl_->listener.get();
    if (fd < 0) throw_errno("cannot make a socket");
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        throw_errno("cannot make the channel " + place.string());
    if (::chmod(place.c_str(), S_IRUSR | S_IWUSR) != 0) throw_errno("cannot make " + place.string() + " private");
    if (::listen(fd, 8) != 0) throw_errno("cannot listen on " + place.string());
    if (::pipe2(impl_->wake, O_CLOEXEC) != 0) throw_errno("cannot make a pipe");
    impl_->thread = std::thread([impl = impl_.get()] { impl->serve(); });
}

LocalChannelListener::~LocalChannelListener() {
    if (impl_->thread.joinable()) {
        const char stop = 1;
        while (::write(impl_->wake[1], &stop, 1) < 0 && errno == EINTR) {
        }
        impl_->thread.join();
    }
    for (int fd : impl_->wake)
        if (fd >= 0) ::close(fd);
}

std::optional<std::string> send_to_local_channel(const std::filesystem::path& place, std::string_view message,
                                                 std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    const sockaddr_un address = socket_address(place);
    Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) throw_errno("cannot make a socket");
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        if (errno == ENOENT || errno == ECONNREFUSED) return std::nullopt;
        throw_errno("cannot reach " + place.string());
    }
    if (!peer_is_this_user(fd.get()))
        throw std::system_error(EPERM, std::generic_category(), place.string() + " is not this user's");
    if (!write_all(fd.get(), message, deadline)) throw std::runtime_error("the running copy took no message");
    ::shutdown(fd.get(), SHUT_WR);
    std::optional<std::string> answer = read_all(fd.get(), max_answer_bytes, deadline);
    if (!answer) throw std::runtime_error("the running copy did not answer in time");
    return answer;
}

}  // namespace tessary::platform
