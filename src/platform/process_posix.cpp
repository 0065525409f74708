// POSIX processes: posix_spawn into a process group of their own, output and
// errors on one pipe, nothing else inherited, and the zombie kept until the
// last holder lets go so that the group id we signal can never be reused.
#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

void configure_spawn(SpawnSetup& setup, int output_fd) {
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
    // Whatever else is open here (sockets, other jobs' pipes) stays here, even
    // where a library forgot close-on-exec: another job's child holding our
    // pipe would keep our output from ever ending.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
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

struct Process::Impl {
    pid_t pid = -1;
    std::string program;
    Descriptor output;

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

    SpawnSetup setup;
    configure_spawn(setup, write_end.get());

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

void Process::kill_tree() {
    if (::killpg(impl_->pid, SIGKILL) == 0 || errno == ESRCH) return;
    throw ProcessError("cannot kill process group " + std::to_string(impl_->pid) + ": " + system_error_text(errno));
}

}  // namespace tessary::platform
