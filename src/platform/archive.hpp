#pragma once
// Taking a few named programs out of a downloaded release archive. The
// archive's own names never become paths: each wanted entry is matched by its
// exact name and written to a file the caller chose. archive_libarchive.cpp
// reads the Linux releases' formats (tar.xz and zip) with libarchive;
// the Windows implementation, archive_win32.cpp, reads zip archives through
// zip_reader.hpp, which inflates with zlib.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessary::platform {

// Why an archive was refused, for callers that explain it in words.
enum class ArchiveFailure {
    unreadable,     // not an archive of a known format, cut short, or corrupt
    unsafe_entry,   // an entry with an absolute name, a ".." step, or a link or device
    too_large,      // an entry (declared or written) larger than its bound
    missing_entry,  // a wanted entry is not in the archive
    not_writable,   // a destination could not be written (a full disk)
    cancelled,      // the caller's `keep_going` said no
};

// A refused archive, in words that name the entry: "the archive holds an
// entry with an unsafe name: ../../evil".
class ArchiveError : public std::runtime_error {
public:
    ArchiveError(ArchiveFailure kind, const std::string& words) : std::runtime_error(words), kind_(kind) {}
    ArchiveFailure kind() const { return kind_; }

private:
    ArchiveFailure kind_;
};

struct WantedEntry {
    // The entry's full name inside the archive, with "/" between folders:
    // "ffmpeg-master-latest-linux64-gpl/bin/ffmpeg".
    std::string name;
    // Where its bytes go: created (or emptied), written and flushed to disk.
    std::filesystem::path destination;
    // An entry declared or found larger than this is refused (too_large).
    std::uint64_t max_size = 0;
};

// Reads `archive`, checks every entry's name and type, and writes each wanted
// entry to its destination. The whole archive is refused, and every
// destination written so far removed, when any entry (wanted or not) has an
// absolute name, a drive letter, a ".." step, or is a link, a hard link or a
// device; when a wanted entry is missing, too large, or its data does not
// match its checksum; and when the archive cannot be read to its end.
// `keep_going`, when given, is asked between pieces of data; false cancels.
// Throws ArchiveError.
void extract_entries(const std::filesystem::path& archive, const std::vector<WantedEntry>& wanted,
                     const std::function<bool()>& keep_going = {});

}  // namespace tessary::platform
