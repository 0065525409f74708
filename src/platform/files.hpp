#pragma once
// Writing files that must reach the disk whole, locking a file, and marking
// a file as a program. files_posix.cpp implements it; the Windows side is to
// come.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

namespace tessary::platform {

// A file opened for writing: created, or emptied when it exists (append:
// kept, every write going to its end). Every failure throws
// std::system_error naming the file, in the system's words.
class OutputFile {
public:
    enum class Mode { replace, append };
    explicit OutputFile(const std::filesystem::path& path, Mode mode = Mode::replace);
    // Closes the file if close() was not called, ignoring errors: a caller
    // that cares about the last writes calls close().
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(std::string_view bytes);

    // Forces everything written so far onto the disk (POSIX: fsync; Windows:
    // _commit), so that a rename that follows never publishes a file whose
    // contents are still only in memory.
    void flush_to_disk();

    // Closes the file; reports a write that failed only now (a full disk).
    void close();

private:
    std::filesystem::path path_;
    std::FILE* file_;
};

// An exclusive lock on a file, held until the object is destroyed (POSIX:
// flock; Windows: LockFileEx). The system drops it when the process ends, so
// a program that crashed never leaves it behind.
class FileLock {
public:
    // Takes the lock on `path` (created when missing) without waiting;
    // nullptr when another holder has it. Throws std::system_error when the
    // file cannot be opened.
    static std::unique_ptr<FileLock> try_lock(const std::filesystem::path& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    explicit FileLock(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;  // POSIX: the descriptor; Windows: the HANDLE
};

// Lets the file be run as a program: mode 0755 on POSIX. Windows decides by
// the name alone, so there it does nothing. Throws std::system_error.
void make_executable(const std::filesystem::path& file);

}  // namespace tessary::platform
