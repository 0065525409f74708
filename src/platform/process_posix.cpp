// POSIX processes: posix_spawn into a process group of their own, output and
// errors on one pipe, nothing else inherited, and the zombie kept until the
// last holder lets go so that the group id we signal can never be reused.
#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/background_tasks.hpp"

namespace tessary::platform {

namespace {

std::string system_error_text(int error) { return std::strerror(error); }

// Owns one file descriptor.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// posix_spawn's attribute and file-action objects, released on every path.
struct SpawnSetup {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

std::vector<std::string> environment_entries(const Environment& environment) {
    std::vector<std::string> entries;
    entries.reserve(environment.size());
    for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
    return entries;
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The child's ends of a DevTools pipe pair, moved to 3 and 4 in the child.
struct ChildDevToolsEnds {
    int commands = -1;  // the child reads here (its descriptor 3)
    int answers = -1;   // the child writes here (its descriptor 4)
};

void configure_spawn(SpawnSetup& setup, int output_fd, ChildDevToolsEnds devtools) {
    // A group of its own (group id = the child's pid) so one killpg reaches
    // the tool and everything it starts, ffmpeg included.
    short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    posix_spawnattr_setflags(&setup.attributes, flags);
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    // Signal dispositions we changed (SIGPIPE is ignored by the server) must
    // not leak into the tools; nor must a blocked signal mask.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);

    if (output_fd >= 0) {
        posix_spawn_file_actions_adddup2(&setup.actions, output_fd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&setup.actions, output_fd, STDERR_FILENO);
    }
    int first_closed = STDERR_FILENO + 1;
    if (devtools.commands >= 0) {
        // Both ends sit above 4 (see raised_above_devtools_slots), so neither
        // dup2 overwrites the other before it is copied; dup2 clears
        // close-on-exec on the copy only.
        posix_spawn_file_actions_adddup2(&setup.actions, devtools.commands, 3);
        posix_spawn_file_actions_adddup2(&setup.actions, devtools.answers, 4);
        first_closed = 5;
    }
    // Whatever else is open here (sockets, other jobs' pipes) stays here, even
    // where a library forgot close-on-exec: another job's child holding our
    // pipe would keep our output from ever ending.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, first_closed);
}

// A close-on-exec copy of `fd` numbered 5 or above, so that moving the
// child's ends to 3 and 4 can never overwrite one with the other.
Descriptor raised_above_devtools_slots(Descriptor fd) {
    if (fd.get() >= 5) return fd;
    Descriptor raised(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 5));
    if (raised.get() < 0) throw ProcessError("cannot prepare the DevTools pipe: " + system_error_text(errno));
    return raised;
}

struct PipeEnds {
    Descriptor read;
    Descriptor write;
};

PipeEnds make_pipe(const std::string& purpose) {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) throw ProcessError("cannot create a pipe for " + purpose + ": " + system_error_text(errno));
    return {Descriptor(fds[0]), Descriptor(fds[1])};
}

// Waits for a child that nobody holds any more, off the caller's thread.
// Called from a destructor, so a thread that cannot be started leaves the
// zombie to the end of the program rather than ending it.
void reap_in_background(pid_t pid) {
    // Never destroyed: a Process may be let go of during the program's exit.
    static BackgroundTasks& reapers = *new BackgroundTasks;
    try {
        reapers.start([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        });
    } catch (const std::system_error&) {
    }
}

}  // namespace

struct DevToolsPipe::Impl {
    std::string program;
    Descriptor commands;  // we write, the child reads
    Descriptor answers;   // the child writes, we read
};

DevToolsPipe::DevToolsPipe(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DevToolsPipe::~DevToolsPipe() = default;

void DevToolsPipe::write(std::string_view bytes) {
    // A child that has ended makes the write raise SIGPIPE, which would end
    // this program: it is blocked on this thread for the write, and one that
    // became pending is taken before it is unblocked again.
    sigset_t pipe_signal, previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    int error = 0;
    while (!bytes.empty()) {
        ssize_t count = ::write(impl_->commands.get(), bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    if (error == EPIPE) {
        const timespec now{0, 0};
        while (::sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (error == EPIPE) throw ProcessError(impl_->program + " has closed its DevTools pipe");
    if (error != 0) throw ProcessError("cannot write to the DevTools pipe of " + impl_->program + ": " + system_error_text(error));
}

std::size_t DevToolsPipe::read(char* buffer, std::size_t size) {
    for (;;) {
        ssize_t count = ::read(impl_->answers.get(), buffer, size);
        if (count >= 0) return static_cast<std::size_t>(count);
        if (errno != EINTR)
            throw ProcessError("cannot read the DevTools pipe of " + impl_->program + ": " + system_error_text(errno));
    }
}

struct Process::Impl {
    pid_t pid = -1;
    std::string program;
    Descriptor output;
    std::shared_ptr<DevToolsPipe> devtools;

    std::mutex status_mutex;  // guards exit_status
    std::optional<int> exit_status;
};

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::shared_ptr<Process> Process::start(const LaunchOptions& options) {
    if (options.argv.empty()) throw ProcessError("no program given to start");
    auto impl = std::make_unique<Impl>();
    impl->program = options.argv.front();

    int pipe_fds[2] = {-1, -1};
    if (options.capture_output && ::pipe2(pipe_fds, O_CLOEXEC) != 0)
        throw ProcessError("cannot create a pipe for " + impl->program + ": " + system_error_text(errno));
    Descriptor read_end(pipe_fds[0]);
    Descriptor write_end(pipe_fds[1]);

    // The DevTools pair: we keep the write end of the commands and the read
    // end of the answers; the child's ends close here once it has them.
    std::optional<PipeEnds> commands, answers;
    ChildDevToolsEnds child_devtools;
    if (options.devtools_pipe) {
        commands = make_pipe(impl->program);
        answers = make_pipe(impl->program);
        commands->read = raised_above_devtools_slots(std::move(commands->read));
        answers->write = raised_above_devtools_slots(std::move(answers->write));
        child_devtools = {commands->read.get(), answers->write.get()};
    }

    SpawnSetup setup;
    configure_spawn(setup, write_end.get(), child_devtools);

    std::vector<std::string> arguments = options.argv;
    std::vector<std::string> environment = environment_entries(options.environment);
    auto argv = c_strings(arguments);
    auto envp = c_strings(environment);

    pid_t pid = -1;
    int error = ::posix_spawnp(&pid, impl->program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                               envp.data());
    if (error != 0) throw ProcessError("cannot start " + impl->program + ": " + system_error_text(error));

    impl->pid = pid;
    impl->output.reset(read_end.release());
    if (options.devtools_pipe) {
        auto pipe = std::make_unique<DevToolsPipe::Impl>();
        pipe->program = impl->program;
        pipe->commands.reset(commands->write.release());
        pipe->answers.reset(answers->read.release());
        impl->devtools = std::make_shared<DevToolsPipe>(std::move(pipe));
    }
    return std::shared_ptr<Process>(new Process(std::move(impl)));
}

Process::~Process() {
    impl_->output.reset();
    // Release the zombie now that nobody can signal its group any more. A
    // child still running (its reader gave up early) is reaped when it ends.
    pid_t reaped;
    do {
        reaped = ::waitpid(impl_->pid, nullptr, WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    if (reaped == 0) reap_in_background(impl_->pid);
}

std::size_t Process::read_output(char* buffer, std::size_t size) {
    if (impl_->output.get() < 0) return 0;
    for (;;) {
        ssize_t count = ::read(impl_->output.get(), buffer, size);
        if (count >= 0) return static_cast<std::size_t>(count);
        if (errno != EINTR)
            throw ProcessError("cannot read the output of " + impl_->program + ": " + system_error_text(errno));
    }
}

void Process::close_output() { impl_->output.reset(); }

int Process::wait() {
    std::lock_guard lock(impl_->status_mutex);
    if (impl_->exit_status) return *impl_->exit_status;
    siginfo_t info{};
    // WNOWAIT leaves the zombie in place: the pid (and so the group id) stays
    // ours until the destructor reaps it.
    while (::waitid(P_PID, static_cast<id_t>(impl_->pid), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR)
            throw ProcessError("cannot wait for " + impl_->program + ": " + system_error_text(errno));
    }
    impl_->exit_status = info.si_code == CLD_EXITED ? info.si_status : -info.si_status;
    return *impl_->exit_status;
}

long long Process::id() const { return impl_->pid; }

std::shared_ptr<DevToolsPipe> Process::devtools_pipe() const { return impl_->devtools; }

void Process::kill_tree() {
    if (::killpg(impl_->pid, SIGKILL) == 0 || errno == ESRCH) return;
    throw ProcessError("cannot kill process group " + std::to_string(impl_->pid) + ": " + system_error_text(errno));
}

}  // namespace tessary::platform
