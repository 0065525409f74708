#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/archive.hpp"
#include "platform/archive_extraction.hpp"

namespace tessary::platform {

namespace {

constexpr std::size_t read_block_size = 64 * 1024;

struct ReaderDeleter {
    void operator()(struct archive* reader) const { archive_read_free(reader); }
};
using Reader = std::unique_ptr<struct archive, ReaderDeleter>;

[[noreturn]] void refuse_unreadable(struct archive* reader) {
    const char* words = archive_error_string(reader);
    std::string text = "the archive cannot be read: ";
    text += words ? words : "unknown error";
    throw ArchiveError(ArchiveFailure::unreadable, text);
}

// Only the release formats: tar (the Linux builds, xz-compressed) and zip.
// Reading every format libarchive knows would also take, say, an mtree
// listing, whose entries name files elsewhere on this disk.
Reader open_archive(const std::filesystem::path& path) {
    Reader reader(archive_read_new());
    if (!reader) throw ArchiveError(ArchiveFailure::unreadable, "the archive cannot be read: out of memory");
    archive_read_support_filter_xz(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_read_support_format_zip(reader.get());
    if (archive_read_open_filename(reader.get(), path.c_str(), read_block_size) != ARCHIVE_OK) {
        refuse_unreadable(reader.get());
    }
    return reader;
}

ArchiveEntryKind entry_kind(struct archive_entry* entry) {
    if (archive_entry_hardlink(entry)) return ArchiveEntryKind::hard_link;
    if (archive_entry_symlink(entry)) return ArchiveEntryKind::symlink;
    switch (archive_entry_filetype(entry)) {
    case AE_IFREG: return ArchiveEntryKind::file;
    case AE_IFDIR: return ArchiveEntryKind::directory;
    case AE_IFLNK: return ArchiveEntryKind::symlink;
    default: return ArchiveEntryKind::special;
    }
}

// Hands each block of the current entry's data to `take`, with the zeros of
// a sparse file's holes filled in. A warning while reading data is a fault
// (libarchive reports a zip entry's bad CRC-32 that way).
template <typename Take>
void read_data(struct archive* reader, const ArchiveExtraction& extraction, Take take) {
    static const std::string zeros(read_block_size, '\0');
    std::int64_t position = 0;
    while (true) {
        extraction.check_keep_going();
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) return;
        if (status != ARCHIVE_OK) refuse_unreadable(reader);
        if (offset < position) throw ArchiveError(ArchiveFailure::unreadable, "the archive is corrupt");
        while (position < offset) {
            const auto hole = static_cast<std::size_t>(std::min<std::int64_t>(offset - position, read_block_size));
            take(std::string_view(zeros.data(), hole));
            position += static_cast<std::int64_t>(hole);
        }
        take(std::string_view(static_cast<const char*>(block), size));
        position += static_cast<std::int64_t>(size);
    }
}

}  // namespace

void extract_entries(const std::filesystem::path& archive, const std::vector<WantedEntry>& wanted,
                     const std::function<bool()>& keep_going) {
    Reader reader = open_archive(archive);
    ArchiveExtraction extraction(wanted, keep_going);
    struct archive_entry* entry = nullptr;
    while (true) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        // A warning here is about the entry's metadata (a name not in this
        // locale's character set): we read the UTF-8 name below.
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) refuse_unreadable(reader.get());
        const char* name = archive_entry_pathname_utf8(entry);
        if (!name) name = archive_entry_pathname(entry);
        std::optional<std::uint64_t> declared;
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0) {
            declared = static_cast<std::uint64_t>(archive_entry_size(entry));
        }
        const WantedEntry* target = extraction.check_entry(name ? name : "", entry_kind(entry), declared);
        // Unwanted entries are read too, not skipped: a compressed archive is
        // decompressed either way, and reading asks keep_going as it goes.
        if (target) {
            extraction.open(*target);
            read_data(reader.get(), extraction, [&](std::string_view piece) { extraction.write(piece); });
            extraction.close();
        } else {
            read_data(reader.get(), extraction, [](std::string_view) {});
        }
    }
    extraction.finish();
}

}  // namespace tessary::platform
