#pragma once
// What both archive readers (archive_libarchive.cpp, archive_win32.cpp) share
// behind extract_entries: the checks on every entry's name, kind and size,
// the destination files, and removing them all unless the whole archive was
// taken. Inside the platform layer only.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/archive.hpp"
#include "platform/files.hpp"

namespace tessary::platform {

class ZipSource;

enum class ArchiveEntryKind { file, directory, symlink, hard_link, special };

// extract_entries over a zip read by zip_reader.hpp: the Windows
// implementation, built everywhere so that its tests and fuzzer also run
// under the Linux sanitizers.
void extract_zip_entries(ZipSource& source, const std::vector<WantedEntry>& wanted,
                         const std::function<bool()>& keep_going);

// "10 GB", "1.5 MB", "512 bytes": a size in words (decimal units).
std::string size_in_words(std::uint64_t bytes);

class ArchiveExtraction {
public:
    ArchiveExtraction(std::vector<WantedEntry> wanted, std::function<bool()> keep_going);
    // Removes every destination written, unless finish() succeeded.
    ~ArchiveExtraction();
    ArchiveExtraction(const ArchiveExtraction&) = delete;
    ArchiveExtraction& operator=(const ArchiveExtraction&) = delete;

    // Refuses an entry with an unsafe name or kind, and a wanted entry seen
    // twice or declared larger than its bound (`declared_size`, when the
    // archive gives one). Returns the wanted entry of that name, or nullptr.
    const WantedEntry* check_entry(std::string_view name, ArchiveEntryKind kind,
                                   std::optional<std::uint64_t> declared_size);

    // Writes one wanted entry: open() creates its destination, write() adds
    // the next bytes (refusing any beyond its bound or its declared size,
    // whichever is smaller, before they reach the disk, and asking
    // keep_going), and close() puts them on the disk.
    void open(const WantedEntry& entry);
    void write(std::string_view bytes);
    void close();

    // Throws ArchiveError(cancelled) when the caller's keep_going says no.
    void check_keep_going() const;

    // Refuses the archive when a wanted entry was not in it; otherwise keeps
    // the destinations.
    void finish();

private:
    const std::vector<WantedEntry> wanted_;
    const std::function<bool()> keep_going_;
    std::vector<bool> seen_;                        // by index into wanted_
    std::vector<std::optional<std::uint64_t>> declared_;  // the sizes the archive gave, by index
    std::vector<std::filesystem::path> written_;    // destinations created so far
    std::optional<OutputFile> output_;              // the entry being written
    const WantedEntry* current_ = nullptr;
    std::optional<std::uint64_t> current_declared_;
    std::uint64_t current_size_ = 0;
    bool finished_ = false;
};

}  // namespace tessary::platform
