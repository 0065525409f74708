// Windows processes: CreateProcessW with the standard command-line quoting,
// output and errors on one pipe that is the only handle the child inherits,
// and a job object holding the tool and everything it starts, so that a
// cancel reaches children whose parent has already ended.
#include "platform/process.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/command_line.hpp"
#include "platform/crt_descriptors.hpp"
#include "platform/win32_text.hpp"

namespace tessary::platform {

namespace {

using win32::Handle;
using win32::wide;

// How long a cancel waits for taskkill before it ends taskkill and then the
// job object anyway.
constexpr DWORD taskkill_wait = 10'000;

ProcessError last_process_error(const std::string& what) {
    return ProcessError(what + ": " + win32::error_words(::GetLastError()));
}

// "NAME=value\0...\0\0" in UTF-16, as CREATE_UNICODE_ENVIRONMENT wants.
std::wstring environment_block(const Environment& environment) {
    std::wstring block;
    for (const auto& [name, value] : environment) {
        block += wide(name + "=" + value);
        block += L'\0';
    }
    if (environment.empty()) block += L'\0';
    block += L'\0';
    return block;
}

// The attribute list that names the handles the child inherits, and nothing
// else: two tools started at once never hold each other's pipe.
class InheritedHandles {
public:
    explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size))
            throw last_process_error("cannot prepare the handle list");
        if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                         handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            ::DeleteProcThreadAttributeList(list_);
            throw last_process_error("cannot prepare the handle list");
        }
    }
    ~InheritedHandles() { ::DeleteProcThreadAttributeList(list_); }
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<HANDLE> handles_;
    std::vector<char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// This program's standard input when the child can inherit it; the child
// reads the same input as it would started from a console.
HANDLE inheritable_standard_input() {
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD flags = 0;
    if (input == nullptr || input == INVALID_HANDLE_VALUE || !::GetHandleInformation(input, &flags)) return nullptr;
    return (flags & HANDLE_FLAG_INHERIT) ? input : nullptr;
}

// A job that holds the child and whatever it starts. It does not kill on
// close: a tool outlives the program that started it.
Handle make_job() {
    Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job) throw last_process_error("cannot create a job object");
    return job;
}

struct Started {
    Handle process;
    Handle thread;
    DWORD id = 0;
};

// The child's ends of a DevTools pipe pair.
struct ChildDevToolsEnds {
    HANDLE commands = nullptr;  // the child reads here (its descriptor 3)
    HANDLE answers = nullptr;   // the child writes here (its descriptor 4)
};

// Chromium on Windows takes its DevTools pipe as the C runtime's inherited
// descriptors 3 and 4, through the block the C runtime reads at start
// (crt_descriptors.hpp). Newer versions also take the two handles' numbers
// in --remote-debugging-io-pipes, but an older installed Edge or Chrome
// would ignore that switch and wait on descriptors it never got, and which
// version is installed cannot be asked without starting it: the block works
// on every version that has --remote-debugging-pipe. Descriptors 0 to 2 are
// left out, so the child's C runtime takes the standard handles as usual.
std::vector<unsigned char> devtools_descriptor_block(const ChildDevToolsEnds& ends) {
    const unsigned char pipe_flags = crt_descriptor_open | crt_descriptor_pipe;
    const auto none = reinterpret_cast<std::uintptr_t>(INVALID_HANDLE_VALUE);
    return crt_descriptor_block({{none, 0},
                                 {none, 0},
                                 {none, 0},
                                 {reinterpret_cast<std::uintptr_t>(ends.commands), pipe_flags},
                                 {reinterpret_cast<std::uintptr_t>(ends.answers), pipe_flags}},
                                sizeof(HANDLE));
}

Started create_process(const LaunchOptions& options, HANDLE output, const ChildDevToolsEnds& devtools) {
    std::wstring command_line = wide(join_windows_command_line(options.argv));
    std::wstring environment = environment_block(options.environment);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    std::optional<InheritedHandles> inherited;
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
    if (options.hide_console_window) flags |= CREATE_NO_WINDOW;
    std::vector<HANDLE> handles;
    if (output) {
        HANDLE input = inheritable_standard_input();
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = input;
        startup.StartupInfo.hStdOutput = output;
        startup.StartupInfo.hStdError = output;
        handles.push_back(output);
        if (input) handles.push_back(input);
    }
    std::vector<unsigned char> descriptor_block;
    if (devtools.commands) {
        descriptor_block = devtools_descriptor_block(devtools);
        startup.StartupInfo.cbReserved2 = static_cast<WORD>(descriptor_block.size());
        startup.StartupInfo.lpReserved2 = descriptor_block.data();
        handles.push_back(devtools.commands);
        handles.push_back(devtools.answers);
    }
    if (!handles.empty()) {
        inherited.emplace(std::move(handles));
        startup.lpAttributeList = inherited->get();
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    PROCESS_INFORMATION information{};
    // Wine, now and then, loses a new process while it loads, before any of
    // its code has run, and reports an internal error: one more try is safe.
    for (int attempt = 1;; ++attempt) {
        if (::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr,
                             /*bInheritHandles=*/inherited.has_value(), flags, environment.data(), nullptr,
                             &startup.StartupInfo, &information)) {
            return {Handle(information.hProcess), Handle(information.hThread), information.dwProcessId};
        }
        if (attempt == 2 || ::GetLastError() != ERROR_INTERNAL_ERROR)
            throw last_process_error("cannot start " + options.argv.front());
    }
}

// One anonymous pipe: the child may inherit the end it uses (the read end
// when it reads), the other end stays ours.
struct PipeEnds {
    Handle read;
    Handle write;
};

PipeEnds make_pipe(const std::string& program, bool child_reads) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!::CreatePipe(&read, &write, &inheritable, 0)) throw last_process_error("cannot create a pipe for " + program);
    PipeEnds ends{Handle(read), Handle(write)};
    ::SetHandleInformation(child_reads ? ends.write.get() : ends.read.get(), HANDLE_FLAG_INHERIT, 0);
    return ends;
}

// Runs taskkill /F /T /PID <pid> and waits a while for it to finish.
void run_taskkill(DWORD pid) {
    wchar_t system_folder[MAX_PATH];
    UINT length = ::GetSystemDirectoryW(system_folder, MAX_PATH);
    std::wstring program = length > 0 && length < MAX_PATH ? std::wstring(system_folder, length) + L"\\taskkill.exe"
                                                           : L"taskkill.exe";
    std::wstring command_line = L"taskkill /F /T /PID " + std::to_wstring(pid);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION information{};
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &startup, &information)) {
        return;  // the job object below still ends the tree
    }
    Handle process(information.hProcess), thread(information.hThread);
    if (::WaitForSingleObject(process.get(), taskkill_wait) == WAIT_OBJECT_0) return;
    // A taskkill still running once the tool's handle has closed could end
    // whatever process is given the tool's id next: it ends here instead.
    ::TerminateProcess(process.get(), 1);
    ::WaitForSingleObject(process.get(), taskkill_wait);
}

}  // namespace

struct DevToolsPipe::Impl {
    std::string program;
    Handle commands;  // we write, the child reads
    Handle answers;   // the child writes, we read
};

DevToolsPipe::DevToolsPipe(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DevToolsPipe::~DevToolsPipe() = default;

void DevToolsPipe::write(std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD count = 0;
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
        if (!::WriteFile(impl_->commands.get(), bytes.data(), wanted, &count, nullptr)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA)
                throw ProcessError(impl_->program + " has closed its DevTools pipe");
            throw ProcessError("cannot write to the DevTools pipe of " + impl_->program + ": " +
                               win32::error_words(error));
        }
        bytes.remove_prefix(count);
    }
}

std::size_t DevToolsPipe::read(char* buffer, std::size_t size) {
    DWORD count = 0;
    if (::ReadFile(impl_->answers.get(), buffer, static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD)), &count,
                   nullptr)) {
        return count;
    }
    if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
    throw last_process_error("cannot read the DevTools pipe of " + impl_->program);
}

struct Process::Impl {
    std::shared_ptr<DevToolsPipe> devtools;
    Handle process;
    Handle job;
    DWORD id = 0;
    std::string program;
    Handle output;

    std::mutex status_mutex;  // guards exit_status
    std::optional<int> exit_status;
};

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::shared_ptr<Process> Process::start(const LaunchOptions& options) {
    if (options.argv.empty()) throw ProcessError("no program given to start");
    auto impl = std::make_unique<Impl>();
    impl->program = options.argv.front();

    Handle read_end, write_end;
    if (options.capture_output) {
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        HANDLE read = nullptr, write = nullptr;
        if (!::CreatePipe(&read, &write, &inheritable, 0))
            throw last_process_error("cannot create a pipe for " + impl->program);
        read_end.reset(read);
        write_end.reset(write);
        // Our end stays ours.
        ::SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
    }
    // The DevTools pair: the child's ends close here once it has them.
    std::optional<PipeEnds> commands, answers;
    ChildDevToolsEnds child_devtools;
    if (options.devtools_pipe) {
        commands = make_pipe(impl->program, /*child_reads=*/true);
        answers = make_pipe(impl->program, /*child_reads=*/false);
        child_devtools = {commands->read.get(), answers->write.get()};
    }
    Handle job = make_job();
    Started started = create_process(options, write_end.get(), child_devtools);
    // Into the job before its first instruction runs, so that nothing it
    // starts escapes the job.
    if (!::AssignProcessToJobObject(job.get(), started.process.get())) {
        ::TerminateProcess(started.process.get(), 1);
        throw last_process_error("cannot start " + impl->program + " in a job object");
    }
    ::ResumeThread(started.thread.get());

    impl->process = std::move(started.process);
    impl->job = std::move(job);
    impl->id = started.id;
    impl->output = std::move(read_end);
    if (options.devtools_pipe) {
        auto pipe = std::make_unique<DevToolsPipe::Impl>();
        pipe->program = impl->program;
        pipe->commands = std::move(commands->write);
        pipe->answers = std::move(answers->read);
        impl->devtools = std::make_shared<DevToolsPipe>(std::move(pipe));
    }
    // write_end closes here: once the child has ended, reads see the end.
    return std::shared_ptr<Process>(new Process(std::move(impl)));
}

// The handles close here, the process handle last of all: until then its id
// cannot be given to another process.
Process::~Process() = default;

std::size_t Process::read_output(char* buffer, std::size_t size) {
    if (!impl_->output) return 0;
    DWORD count = 0;
    if (::ReadFile(impl_->output.get(), buffer, static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD)), &count,
                   nullptr)) {
        return count;
    }
    if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;  // every writer has closed it
    throw last_process_error("cannot read the output of " + impl_->program);
}

void Process::close_output() { impl_->output.reset(); }

int Process::wait() {
    std::lock_guard lock(impl_->status_mutex);
    if (impl_->exit_status) return *impl_->exit_status;
    if (::WaitForSingleObject(impl_->process.get(), INFINITE) != WAIT_OBJECT_0)
        throw last_process_error("cannot wait for " + impl_->program);
    DWORD code = 0;
    if (!::GetExitCodeProcess(impl_->process.get(), &code))
        throw last_process_error("cannot wait for " + impl_->program);
    impl_->exit_status = static_cast<int>(code);
    return *impl_->exit_status;
}

long long Process::id() const { return impl_->id; }

std::shared_ptr<DevToolsPipe> Process::devtools_pipe() const { return impl_->devtools; }

void Process::kill_tree() {
    if (::WaitForSingleObject(impl_->process.get(), 0) != WAIT_OBJECT_0) run_taskkill(impl_->id);
    // taskkill's /T misses children whose parent has already ended (and
    // Wine's taskkill has no /T): the job holds them all.
    if (!::TerminateJobObject(impl_->job.get(), 1) && ::GetLastError() != ERROR_ACCESS_DENIED)
        throw last_process_error("cannot end the processes of " + impl_->program);
}

}  // namespace tessary::platform
