#pragma once
// Writing files that must reach the disk whole, and marking a file as a
// program. files_posix.cpp and files_win32.cpp implement it.
#include <cstdio>
#include <filesystem>
#include <string_view>

namespace tessary::platform {

// A file opened for writing: created, or emptied when it exists. Every
// failure throws std::system_error naming the file, in the system's words.
class OutputFile {
public:
    explicit OutputFile(const std::filesystem::path& path);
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

// Lets the file be run as a program: mode 0755 on POSIX. Windows decides by
// the name alone, so there it does nothing. Throws std::system_error.
void make_executable(const std::filesystem::path& file);

}  // namespace tessary::platform
