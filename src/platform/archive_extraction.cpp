#include "platform/archive_extraction.hpp"

#include <array>
#include <system_error>
#include <utility>

#include "base/ascii.hpp"
#include "platform/zip_reader.hpp"

namespace tessary::platform {

namespace {

// An absolute name, a drive letter or a ".." step: a name that would leave
// the folder it is unpacked in, on either system. Ours never become paths,
// but an archive that holds one is not a release we trust.
bool is_unsafe_name(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') return true;
    if (name.size() >= 2 && ascii::is_letter(name[0]) && name[1] == ':') return true;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

void refuse_kind(std::string_view name, ArchiveEntryKind kind) {
    const char* what = nullptr;
    switch (kind) {
    case ArchiveEntryKind::symlink: what = "a symbolic link"; break;
    case ArchiveEntryKind::hard_link: what = "a hard link"; break;
    case ArchiveEntryKind::special: what = "a device or pipe"; break;
    case ArchiveEntryKind::file:
    case ArchiveEntryKind::directory: return;
    }
    std::string words = "the archive holds ";
    words += what;
    words += ": ";
    words += name;
    throw ArchiveError(ArchiveFailure::unsafe_entry, words);
}

// `found`: "declares 10 GB, more" or "holds more".
[[noreturn]] void refuse_size(const WantedEntry& entry, const std::string& found) {
    std::string words = "the archive's entry " + entry.name;
    words += " " + found;
    words += " than the ";
    words += size_in_words(entry.max_size);
    words += " allowed";
    throw ArchiveError(ArchiveFailure::too_large, words);
}

ArchiveEntryKind zip_entry_kind(const ZipEntry& entry) {
    switch (entry.kind) {
    case ZipEntry::Kind::file: return ArchiveEntryKind::file;
    case ZipEntry::Kind::directory: return ArchiveEntryKind::directory;
    case ZipEntry::Kind::symlink: return ArchiveEntryKind::symlink;
    case ZipEntry::Kind::special: return ArchiveEntryKind::special;
    }
    // Reached only by a value outside the enumerators; calling it special makes refuse_kind reject
    // it.
    return ArchiveEntryKind::special;
}

void take_zip_entries(ZipSource& source, const std::vector<WantedEntry>& wanted,
                      const std::function<bool()>& keep_going) {
    ZipReader zip(source);
    ArchiveExtraction extraction(wanted, keep_going);
    // The central directory lists every entry: all are checked before
    // anything is written.
    std::vector<std::pair<const ZipEntry*, const WantedEntry*>> taken;
    // The pairs hold pointers, not copies, so the reader's entries and the wanted list must stay
    // unchanged until the second loop ends.
    for (const ZipEntry& entry : zip.entries()) {
        if (const WantedEntry* target = extraction.check_entry(entry.name, zip_entry_kind(entry), entry.size)) {
            taken.emplace_back(&entry, target);
        }
    }
    for (const auto& [entry, target] : taken) {
        extraction.open(*target);
        zip.read(*entry, [&](std::string_view piece) { extraction.write(piece); });
        extraction.close();
    }
    extraction.finish();
}

}  // namespace

void extract_zip_entries(ZipSource& source, const std::vector<WantedEntry>& wanted,
                         const std::function<bool()>& keep_going) {
    try {
        // The extraction object lives inside this call, so its destructor has already removed the
        // destinations when a ZipError is caught here.
        take_zip_entries(source, wanted, keep_going);
    } catch (const ZipError& error) {
        throw ArchiveError(ArchiveFailure::unreadable, error.what());
    }
}

std::string size_in_words(std::uint64_t bytes) {
    static constexpr std::array<const char*, 4> units = {"KB", "MB", "GB", "TB"};
    if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    // Tenths (cut, not rounded) of the largest unit that keeps the figure at
    // 1 or more.
    std::uint64_t scale = 1000;
    std::size_t unit = 0;
    while (unit + 1 < units.size() && bytes / scale >= 1000) {
        scale *= 1000;
        ++unit;
    }
    const std::uint64_t tenths = bytes / (scale / 10);
    std::string words = std::to_string(tenths / 10);
    if (tenths % 10 != 0) {
        words += '.';
        words += std::to_string(tenths % 10);
    }
    words += ' ';
    words += units[unit];
    return words;
}

ArchiveExtraction::ArchiveExtraction(std::vector<WantedEntry> wanted, std::function<bool()> keep_going)
    : wanted_(std::move(wanted)),
      keep_going_(std::move(keep_going)),
      seen_(wanted_.size(), false),
      declared_(wanted_.size()) {}

ArchiveExtraction::~ArchiveExtraction() {
    if (finished_) return;
    // Closed before the removal, because Windows normally refuses to delete a file that is still
    // open. Removal errors are swallowed, as this often runs while another exception is unwinding.
    output_.reset();
    for (const auto& destination : written_) {
        std::error_code ignored;
        std::filesystem::remove(destination, ignored);
    }
}

const WantedEntry* ArchiveExtraction::check_entry(std::string_view name, ArchiveEntryKind kind,
                                                  std::optional<std::uint64_t> declared_size) {
    if (is_unsafe_name(name)) {
        std::string words = "the archive holds an entry with an unsafe name: ";
        words += name;
        throw ArchiveError(ArchiveFailure::unsafe_entry, words);
    }
    refuse_kind(name, kind);
    for (std::size_t i = 0; i < wanted_.size(); ++i) {
        const WantedEntry& entry = wanted_[i];
        if (entry.name != name) continue;
        // A second copy would make which one we take depend on the reader.
        if (seen_[i]) {
            throw ArchiveError(ArchiveFailure::unsafe_entry, "the archive holds the entry " + entry.name + " twice");
        }
        seen_[i] = true;
        declared_[i] = declared_size;
        if (kind == ArchiveEntryKind::directory) {
            throw ArchiveError(ArchiveFailure::missing_entry, "the archive's entry " + entry.name + " is a folder");
        }
        if (declared_size && *declared_size > entry.max_size) {
            std::string declares = "declares ";
            declares += size_in_words(*declared_size);
            declares += ", more";
            refuse_size(entry, declares);
        }
        return &entry;
    }
    return nullptr;
}

void ArchiveExtraction::open(const WantedEntry& entry) {
    current_ = &entry;
    current_size_ = 0;
    current_declared_ = declared_[static_cast<std::size_t>(&entry - wanted_.data())];
    try {
        output_.emplace(entry.destination);
    } catch (const std::system_error& error) {
        throw ArchiveError(ArchiveFailure::not_writable, error.what());
    }
    written_.push_back(entry.destination);
}

void ArchiveExtraction::write(std::string_view bytes) {
    check_keep_going();
    // Counted as written, whatever the header declared. A header that lies
    // about the size must not make us write up to the bound: the smaller of
    // the two ends the entry.
    if (current_declared_ && *current_declared_ < current_->max_size &&
        bytes.size() > *current_declared_ - current_size_) {
        throw ArchiveError(ArchiveFailure::unreadable, "the archive's entry " + current_->name +
                                                           " holds more than the " +
                                                           size_in_words(*current_declared_) + " it declares");
    }
    if (bytes.size() > current_->max_size - current_size_) refuse_size(*current_, "holds more");
    current_size_ += bytes.size();
    try {
        output_->write(bytes);
    } catch (const std::system_error& error) {
        throw ArchiveError(ArchiveFailure::not_writable, error.what());
    }
}

void ArchiveExtraction::close() {
    try {
        // A write error may show up only at the flush, so it is reported as not_writable here too.
        output_->flush_to_disk();
        output_->close();
    } catch (const std::system_error& error) {
        throw ArchiveError(ArchiveFailure::not_writable, error.what());
    }
    output_.reset();
    current_ = nullptr;
}

void ArchiveExtraction::check_keep_going() const {
    if (keep_going_ && !keep_going_()) throw ArchiveError(ArchiveFailure::cancelled, "the extraction was cancelled");
}

// Seen means checked, not written: call this only after each wanted entry has been closed, because
// it stops the destructor from removing the files.
void ArchiveExtraction::finish() {
    for (std::size_t i = 0; i < wanted_.size(); ++i) {
        if (!seen_[i]) {
            throw ArchiveError(ArchiveFailure::missing_entry, "the archive has no entry " + wanted_[i].name);
        }
    }
    finished_ = true;
}

}  // namespace tessary::platform
