#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace tessary::platform {

namespace {

// Throws the last system error with `what` before its words.
[[noreturn]] void throw_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

void create_private_folder(const std::filesystem::path& folder) {
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path());
    // The mode given to mkdir loses the umask's bits, which can only take
    // away; chmod then settles it for a folder that was already there.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) throw_errno("cannot create " + folder.string());
    if (::chmod(folder.c_str(), 0700) != 0) throw_errno("cannot restrict " + folder.string() + " to its owner");
}

OutputFile::OutputFile(const std::filesystem::path& path, Mode mode)
    : path_(path), file_(std::fopen(path.c_str(), mode == Mode::append ? "abe" : "wbe")) {  // "e": close-on-exec
    if (!file_) throw_errno("cannot create " + path_.string());
}

OutputFile::~OutputFile() {
    if (file_) std::fclose(file_);
}

void OutputFile::write(std::string_view bytes) {
    // fwrite fills a buffer in this process, so a full disk may show up only in flush_to_disk() or
    // close().
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
        throw_errno("cannot write " + path_.string());
    }
}

void OutputFile::restrict_to_owner() {
    if (::fchmod(::fileno(file_), 0600) != 0) throw_errno("cannot restrict " + path_.string() + " to its owner");
}

void OutputFile::flush_to_disk() {
    // fsync covers just what the kernel holds, so the stream's own buffer has to be emptied into
    // it first.
    if (std::fflush(file_) != 0) throw_errno("cannot write " + path_.string());
    if (::fsync(::fileno(file_)) != 0) throw_errno("cannot flush " + path_.string() + " to disk");
}

void OutputFile::close() {
    if (!file_) return;
    std::FILE* file = file_;
    // Cleared before fclose, which ends the stream even when it fails; the destructor would
    // otherwise close it a second time.
    file_ = nullptr;
    if (std::fclose(file) != 0) throw_errno("cannot write " + path_.string());
}

InputFile::InputFile(const std::filesystem::path& path)
    : path_(path), handle_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (handle_ < 0) throw_errno("cannot open " + path_.string());
    struct stat status {};
    if (::fstat(static_cast<int>(handle_), &status) != 0) {
        // The destructor does not run when a constructor throws, so the descriptor is closed here,
        // and errno is kept across that close, which may overwrite it.
        const int error = errno;
        ::close(static_cast<int>(handle_));
        errno = error;
        throw_errno("cannot read " + path_.string());
    }
    size_ = static_cast<std::uint64_t>(status.st_size);
}

InputFile::~InputFile() { ::close(static_cast<int>(handle_)); }

std::size_t InputFile::read_at(std::uint64_t offset, char* buffer, std::size_t size) {
    std::size_t total = 0;
    while (total < size) {
        // pread may return less than asked, so the loop goes on behind what arrived: with 60 of
        // 100 bytes read from offset 1000, the next call asks for 40 at 1060. It leaves the
        // descriptor's own position alone.
        const ssize_t got = ::pread(static_cast<int>(handle_), buffer + total, size - total,
                                    static_cast<off_t>(offset + total));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw_errno("cannot read " + path_.string());
        if (got == 0) break;
        total += static_cast<std::size_t>(got);
    }
    return total;
}

std::unique_ptr<FileLock> FileLock::try_lock(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw_errno("cannot open " + path.string());
    // flock ties the lock to this one opening of the file, so a second try_lock on the same path
    // is refused even within one process.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return nullptr;
        errno = error;
        throw_errno("cannot lock " + path.string());
    }
    return std::unique_ptr<FileLock>(new FileLock(fd));
}

FileLock::~FileLock() { ::close(static_cast<int>(handle_)); }

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::rename(from, to);
}

void replace_program_file(const std::filesystem::path& from, const std::filesystem::path& to,
                          const std::filesystem::path&) {
    replace_file(from, to);
}

void copy_file_keeping_time(const std::filesystem::path& from, const std::filesystem::path& to) {
    // copy_file gives the copy the source's permission bits (so a read-only
    // tool stays read-only); the time is set afterwards, which the owner may
    // do on a read-only file.
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::none);
    std::filesystem::last_write_time(to, std::filesystem::last_write_time(from));
}

bool is_program_file(const std::filesystem::path& file) {
    std::error_code error;
    auto status = std::filesystem::status(file, error);
    // status() follows symbolic links, so a link to a program counts as one.
    if (error || !std::filesystem::is_regular_file(status)) return false;
    using std::filesystem::perms;
    return (status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) != perms::none;
}

void make_executable(const std::filesystem::path& file) {
    // chmod ignores the umask, so the mode is exactly 0755.
    if (::chmod(file.c_str(), 0755) != 0) throw_errno("cannot make " + file.string() + " executable");
}

}  // namespace tessary::platform
