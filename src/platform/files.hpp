#pragma once
// Writing files that must reach the disk whole, locking a file, and marking
// a file as a program. files_posix.cpp implements it; the Windows
// implementation is files_win32.cpp; files.cpp holds what is built on both.
//
// Two doors lead to the disk for what the program keeps:
// - write_file_atomically replaces a whole file (settings, the history's
//   rewrite and clear), so that a reader finds the old or the new contents;
// - an OutputFile in append mode, each write followed by flush_to_disk(),
//   adds to a journal (the history's records).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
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

    // Lets only the user who runs the program read or write the file (POSIX:
    // mode 0600, set before any byte is written, so no one else can open it
    // meanwhile). Windows does nothing: the per-user data folders the program
    // writes in already keep other users out.
    void restrict_to_owner();

    // Forces everything written so far onto the disk (POSIX: fsync; Windows:
    // FlushFileBuffers), so that a rename that follows never publishes a file whose
    // contents are still only in memory.
    void flush_to_disk();

    // Closes the file; reports a write that failed only now (a full disk).
    void close();

private:
    std::filesystem::path path_;
    std::FILE* file_;
};

// A file opened for reading at any offset (a release archive, a download
// being hashed). Every failure throws std::system_error naming the file, in
// the system's words.
class InputFile {
public:
    explicit InputFile(const std::filesystem::path& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // The file's size when it was opened.
    std::uint64_t size() const { return size_; }

    // Reads up to `size` bytes from `offset` into `buffer`; fewer only at the
    // end of the file, 0 at or past it.
    std::size_t read_at(std::uint64_t offset, char* buffer, std::size_t size);

private:
    std::filesystem::path path_;
    std::intptr_t handle_;  // POSIX: the descriptor; Windows: the HANDLE
    std::uint64_t size_ = 0;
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

// Puts `from` in place of `to` in one step (a file that already is there is
// replaced), so that a reader finds either the old or the new file, never a
// part of one. Both must be in the same folder, and `from` already on the
// disk (OutputFile::flush_to_disk): this is write_file_atomically's last
// step, used alone only where the caller checks its new file before it
// replaces anything (a downloaded tool). POSIX: rename; Windows:
// MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, which
// returns only once the move has reached the disk. Throws std::system_error.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// replace_file for a program that may be running (a tool a download uses).
// Windows keeps the name of a running program's file: it may be renamed but
// not replaced or removed. There, when the plain replace is refused, the
// running file first moves to `aside` (a name in the same folder that the
// caller recognises as left over), `from` takes its place, and `aside` is
// removed if the program has ended, else left for the caller to remove
// later. A failure puts the running file back. POSIX: replace_file, since a
// running program's name may be replaced there. Throws std::system_error.
void replace_program_file(const std::filesystem::path& from, const std::filesystem::path& to,
                          const std::filesystem::path& aside);

// Replaces `path` with `bytes` so that it holds either its old or its new
// contents whatever happens to the program or the machine meanwhile: the
// bytes go to a new file beside it ("<name>.tmp-<random>", a name no other
// writer picks), reach the disk, and replace_file swaps it in. When any step
// fails the new file is removed, `path` stays as it was, and the failure
// throws std::system_error in the system's words.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// The same for contents too large to hold at once: `write_contents` writes
// them into the new file, piece by piece. Anything it throws is a failure
// like the others.
void write_file_atomically(const std::filesystem::path& path,
                           const std::function<void(OutputFile& file)>& write_contents);

// Copies a file that does not exist at `to` yet, keeping its modification
// time and its attributes (POSIX: the permission bits; Windows: read-only,
// hidden and the rest, through CopyFileW). Throws std::system_error.
void copy_file_keeping_time(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether `file` is a regular file this system would run as a program
// (POSIX: an execute bit set; Windows: a name ending in ".exe").
bool is_program_file(const std::filesystem::path& file);

// Makes `folder` (with any missing parents, which keep the system's usual
// mode) a folder only the user can enter or list: POSIX mode 0700, whatever
// the umask, and set again on a folder an older run made with another mode.
// Windows creates the folder only: the per-user data folders it lies in
// already keep other users out. Throws std::system_error.
void create_private_folder(const std::filesystem::path& folder);

// Lets the file be run as a program: mode 0755 on POSIX. Windows decides by
// the name alone, so there it does nothing. Throws std::system_error.
void make_executable(const std::filesystem::path& file);

}  // namespace tessary::platform
