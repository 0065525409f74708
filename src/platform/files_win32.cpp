#include "platform/files.hpp"

#include <io.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "platform/win32_text.hpp"

namespace tessary::platform {

namespace {

[[noreturn]] void throw_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

std::string shown(const std::filesystem::path& path) { return win32::narrow(path.native()); }

}  // namespace

OutputFile::OutputFile(const std::filesystem::path& path, Mode mode)
    // "N": not inherited by the tools we start
    : path_(path), file_(::_wfopen(path.c_str(), mode == Mode::append ? L"abN" : L"wbN")) {
    if (!file_) throw_errno("cannot create " + shown(path_));
}

OutputFile::~OutputFile() {
    if (file_) std::fclose(file_);
}

void OutputFile::write(std::string_view bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
        throw_errno("cannot write " + shown(path_));
    }
}

void OutputFile::restrict_to_owner() {}

void OutputFile::flush_to_disk() {
    if (std::fflush(file_) != 0) throw_errno("cannot write " + shown(path_));
    // The handle is borrowed from the stream, which still owns it, so it is not closed here.
    // fflush has to come first, because FlushFileBuffers knows nothing of the stream's buffer.
    HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file_)));
    if (!::FlushFileBuffers(handle)) throw win32::last_error("cannot flush " + shown(path_) + " to disk");
}

void OutputFile::close() {
    if (!file_) return;
    std::FILE* file = file_;
    // Cleared first because fclose ends the stream even on failure, and the destructor must not
    // close it again.
    file_ = nullptr;
    if (std::fclose(file) != 0) throw_errno("cannot write " + shown(path_));
}

InputFile::InputFile(const std::filesystem::path& path)
    : path_(path),
      handle_(reinterpret_cast<std::intptr_t>(::CreateFileW(path.c_str(), GENERIC_READ,
                                                            FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))) {
    HANDLE file = reinterpret_cast<HANDLE>(handle_);
    // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null. Write sharing is not
    // granted above, so the open also fails while another handle has the file open for writing.
    if (file == INVALID_HANDLE_VALUE) throw win32::last_error("cannot open " + shown(path_));
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size)) {
        // Built before CloseHandle, which may change the last error. The handle is closed by hand
        // because the destructor does not run after a throw here.
        std::system_error error = win32::last_error("cannot read " + shown(path_));
        ::CloseHandle(file);
        throw error;
    }
    size_ = static_cast<std::uint64_t>(size.QuadPart);
}

InputFile::~InputFile() { ::CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

std::size_t InputFile::read_at(std::uint64_t offset, char* buffer, std::size_t size) {
    HANDLE file = reinterpret_cast<HANDLE>(handle_);
    std::size_t total = 0;
    while (total < size) {
        // The offset travels in the OVERLAPPED record: no shared file pointer.
        OVERLAPPED at{};
        const std::uint64_t position = offset + total;
        // Splits the 64-bit position into two 32-bit halves: 5 GiB (0x140000000) becomes Offset
        // 0x40000000 and OffsetHigh 1.
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        // ReadFile counts in 32 bits, so one call asks for at most 1 GiB; a 3 GiB request takes at
        // least three rounds.
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size - total, 1u << 30));
        DWORD got = 0;
        if (!::ReadFile(file, buffer + total, wanted, &got, &at)) {
            // With an explicit offset, a read starting at or past the end fails with this code
            // instead of returning 0 bytes.
            if (::GetLastError() == ERROR_HANDLE_EOF) break;
            throw win32::last_error("cannot read " + shown(path_));
        }
        if (got == 0) break;
        total += got;
    }
    return total;
}

std::unique_ptr<FileLock> FileLock::try_lock(const std::filesystem::path& path) {
    win32::Handle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) throw win32::last_error("cannot open " + shown(path));
    OVERLAPPED whole_file{};
    // The range runs from offset 0 far past the end of the file, so an empty lock file can be
    // locked too.
    if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                      &whole_file)) {
        if (::GetLastError() == ERROR_LOCK_VIOLATION) return nullptr;
        throw win32::last_error("cannot lock " + shown(path));
    }
    // release() passes ownership on, so the handle, and the lock with it, lasts until the FileLock
    // is destroyed.
    return std::unique_ptr<FileLock>(new FileLock(reinterpret_cast<std::intptr_t>(file.release())));
}

// Closing the handle releases the lock.
FileLock::~FileLock() { ::CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        throw win32::last_error("cannot replace " + shown(to));
    }
}

void replace_program_file(const std::filesystem::path& from, const std::filesystem::path& to,
                          const std::filesystem::path& aside) {
    constexpr DWORD replace = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (::MoveFileExW(from.c_str(), to.c_str(), replace)) return;
    const DWORD refused = ::GetLastError();
    // These two codes can mean that the target is in use. For others, such as a missing source,
    // moving the target aside would not help.
    if (refused != ERROR_ACCESS_DENIED && refused != ERROR_SHARING_VIOLATION) {
        throw win32::last_error("cannot replace " + shown(to));
    }
    // The running program's file steps aside under its new name and runs on.
    if (!::MoveFileExW(to.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) {
        ::SetLastError(refused);
        throw win32::last_error("cannot replace " + shown(to) + ", which is in use");
    }
    // Nothing exists under `to` between the two moves, so when this one fails the old file has to
    // go back.
    if (!::MoveFileExW(from.c_str(), to.c_str(), replace)) {
        // Captured before the move back, which may replace the last error.
        std::system_error error = win32::last_error("cannot replace " + shown(to));
        ::MoveFileExW(aside.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH);
        throw error;
    }
    ::DeleteFileW(aside.c_str());
}

void copy_file_keeping_time(const std::filesystem::path& from, const std::filesystem::path& to) {
    // CopyFileW keeps the modification time and the attributes itself.
    if (!::CopyFileW(from.c_str(), to.c_str(), /*bFailIfExists=*/TRUE)) {
        throw win32::last_error("cannot copy " + shown(from) + " to " + shown(to));
    }
}

bool is_program_file(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return false;
    // Compared without regard to case, so "TOOL.EXE" counts.
    return _wcsicmp(file.extension().c_str(), L".exe") == 0;
}

void create_private_folder(const std::filesystem::path& folder) { std::filesystem::create_directories(folder); }

void make_executable(const std::filesystem::path&) {}

}  // namespace tessary::platform
