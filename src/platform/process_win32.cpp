// Windows processes: CreateProcessW with the standard command-line quoting,
// output and errors on one pipe that is the only handle the child inherits,
// and a job object holding the tool and everything it starts, so that a
// cancel reaches children whose parent has already ended.
#include "platform/process.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/command_line.hpp"
#include "platform/win32_text.hpp"

namespace tessary::platform {

namespace {

using win32::Handle;
using win32::wide;

// How long a cancel waits for taskkill before it ends the job object anyway.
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

Started create_process(const LaunchOptions& options, HANDLE output) {
    std::wstring command_line = wide(join_windows_command_line(options.argv));
    std::wstring environment = environment_block(options.environment);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    std::optional<InheritedHandles> inherited;
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
    if (options.hide_console_window) flags |= CREATE_NO_WINDOW;
    if (output) {
        HANDLE input = inheritable_standard_input();
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = input;
        startup.StartupInfo.hStdOutput = output;
        startup.StartupInfo.hStdError = output;
        std::vector<HANDLE> handles{output};
        if (input) handles.push_back(input);
        inherited.emplace(std::move(handles));
        startup.lpAttributeList = inherited->get();
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    PROCESS_INFORMATION information{};
    if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, /*bInheritHandles=*/output != nullptr,
                          flags, environment.data(), nullptr, &startup.StartupInfo, &information)) {
        throw last_process_error("cannot start " + options.argv.front());
    }
    return {Handle(information.hProcess), Handle(information.hThread), information.dwProcessId};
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
    ::WaitForSingleObject(process.get(), taskkill_wait);
}

}  // namespace

struct Process::Impl {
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
    Handle job = make_job();
    Started started = create_process(options, write_end.get());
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

void Process::kill_tree() {
    if (::WaitForSingleObject(impl_->process.get(), 0) != WAIT_OBJECT_0) run_taskkill(impl_->id);
    // taskkill's /T misses children whose parent has already ended (and
    // Wine's taskkill has no /T): the job holds them all.
    if (!::TerminateJobObject(impl_->job.get(), 1) && ::GetLastError() != ERROR_ACCESS_DENIED)
        throw last_process_error("cannot end the processes of " + impl_->program);
}

}  // namespace tessary::platform
