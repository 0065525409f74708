// extract_entries on Linux over the release formats, with archives that
// libarchive's writer makes in the test: the tar.xz of ffmpeg's Linux build,
// deno's zip, and entries no release should hold (links, devices, unsafe
// names, a size the data does not have).
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/archive.hpp"
#include "platform/archive_extraction.hpp"
#include "scratch_folder.hpp"
#include "zip_fixtures.hpp"

namespace tessary::platform {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;

// Decimal, not 2^30, which fits the refusal text expected further down: ten times this is declared
// and the message must read "10 GB" against "1 GB".
constexpr std::uint64_t one_gb = 1'000'000'000;
// Ends with a slash, so a program's entry name is this plus the bare file name. At 44 characters,
// the name of ffprobe fits the name field of a plain tar header, where declare_size_and_cut looks
// for it.
const std::string kBin = "ffmpeg-master-latest-linux64-gpl/bin/";

struct TestEntry {
    std::string name;
    std::string data;
    unsigned type = AE_IFREG;
    std::string link;  // a symlink's target or a hard link's entry
};

// Leaves `type` at AE_IFREG and `link` empty, the one combination for which write_archive declares
// a size.
TestEntry file_entry(std::string name, std::string data) {
    TestEntry entry;
    entry.name = std::move(name);
    entry.data = std::move(data);
    return entry;
}

// A folder, link or device; `link` is a symlink's target or a hard link's
// entry (whose type stays AE_IFREG).
TestEntry other_entry(std::string name, unsigned type, std::string link = "") {
    TestEntry entry;
    entry.name = std::move(name);
    entry.type = type;
    entry.link = std::move(link);
    return entry;
}

enum class Format { tar_xz, plain_tar, zip };

// Writes `entries` with libarchive into memory.
std::string write_archive(Format format, const std::vector<TestEntry>& entries, std::size_t limit = 64 << 20) {
    // Owned by a unique_ptr because every failed step below throws, and the writer has to be freed
    // on those paths too.
    std::unique_ptr<struct archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
    if (format == Format::zip) {
        archive_write_set_format_zip(writer.get());
    } else {
        // Restricted pax keeps to plain ustar headers unless an entry needs more, so the short
        // names here stand at the very start of their header block.
        archive_write_set_format_pax_restricted(writer.get());
    }
    if (format == Format::tar_xz) archive_write_add_filter_xz(writer.get());
    // Zero turns off regrouping into fixed-size blocks: output goes to the memory buffer as it is
    // produced.
    archive_write_set_bytes_per_block(writer.get(), 0);
    // The writer keeps a pointer into this buffer and cannot grow it, so the string must not be
    // resized while the writer is open. An archive larger than `limit` ends in an error, not a
    // reallocation.
    std::string out(limit, '\0');
    std::size_t used = 0;
    if (archive_write_open_memory(writer.get(), out.data(), out.size(), &used) != ARCHIVE_OK) {
        throw std::runtime_error(archive_error_string(writer.get()));
    }
    for (const TestEntry& item : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), item.name.c_str());
        archive_entry_set_filetype(entry.get(), item.type);
        archive_entry_set_perm(entry.get(), 0755);
        if (item.type == AE_IFLNK) archive_entry_set_symlink(entry.get(), item.link.c_str());
        if (item.type == AE_IFREG && !item.link.empty()) archive_entry_set_hardlink(entry.get(), item.link.c_str());
        // Links, folders and devices carry no data, so they get no size. A hard link has the
        // regular type as well, hence the test on `link`.
        if (item.type == AE_IFREG && item.link.empty()) {
            archive_entry_set_size(entry.get(), static_cast<std::int64_t>(item.data.size()));
        }
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK) {
            throw std::runtime_error(archive_error_string(writer.get()));
        }
        if (!item.data.empty()) archive_write_data(writer.get(), item.data.data(), item.data.size());
    }
    // Closing flushes the xz filter and writes the archive's end, which still moves `used`; the
    // buffer may only be cut to length afterwards.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(writer.get()));
    return out.substr(0, used);
}

// Makes the ustar header of `name` in a plain tar declare `size` (12 octal
// digits, as large tar headers have them) and cuts the archive after the
// entry's real data: the header of a huge entry whose data never comes.
std::string declare_size_and_cut(std::string tar, const std::string& name, std::uint64_t size) {
    constexpr std::size_t block = 512;
    // Tar headers start on 512-byte boundaries, so stepping by blocks meets each of them, though
    // data blocks are compared too.
    for (std::size_t header = 0; header + block <= tar.size(); header += block) {
        // Compares the ending NUL as well, so a name that only begins another one does not match:
        // the entry for the "bin/" folder is not taken for "bin/ffmpeg".
        if (tar.compare(header, name.size() + 1, name.c_str(), name.size() + 1) != 0) continue;
        // The size field is 12 bytes at offset 124, in octal. For ffprobe it holds 1754, which is
        // 1004 bytes. It is read before being overwritten, since the cut below needs the true
        // length.
        const std::uint64_t real_size = std::stoull(tar.substr(header + 124, 12), nullptr, 8);
        // Twelve digits and snprintf's NUL; only the digits are copied. 10 GB is 112402762000 in
        // octal and fills the whole field.
        char field[13];
        std::snprintf(field, sizeof field, "%012llo", static_cast<unsigned long long>(size));
        tar.replace(header + 124, 12, field, 12);
        // A tar checksum is the sum of the header's unsigned bytes with its own field counted as
        // eight spaces, so the blanks must be in place before summing. The sum is at most 512 *
        // 255, or 377000 in octal, so six digits are enough.
        tar.replace(header + 148, 8, 8, ' ');
        unsigned sum = 0;
        for (std::size_t i = 0; i < block; ++i) sum += static_cast<unsigned char>(tar[header + i]);
        char checksum[8];
        std::snprintf(checksum, sizeof checksum, "%06o", sum);
        tar.replace(header + 148, 7, checksum, 7);  // six digits, NUL, and the space stays
        // Keeps everything up to the last real byte, for ffprobe 512 + 1004 bytes from its header
        // on. Padding, later entries and the end-of-archive blocks are dropped.
        return tar.substr(0, header + block + real_size);
    }
    throw std::runtime_error("no header for " + name);
}

// A linear congruential generator, wrapping at 32 bits: the same seed gives the same bytes on each
// run. The output hardly compresses, so the tar.xz stays large and its middle falls inside
// ffmpeg's data. The top byte is taken because the low bits of such a generator repeat quickly.
std::string program_bytes(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        seed = seed * 1664525 + 1013904223;
        byte = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// The literal is split because "E" is a hex digit and would otherwise be read as part of the \x7f
// escape.
const std::string kFfmpeg = "\x7f" "ELF" + program_bytes(300'000, 1);
const std::string kFfprobe = "\x7f" "ELF" + program_bytes(1000, 2);

// The order matters: RefusesAMissingProgram removes the entry at index 3, ffprobe. The folders and
// the licence are entries nobody asks for, which extraction has to pass over without complaint.
std::vector<TestEntry> linux_release() {
    return {
        other_entry("ffmpeg-master-latest-linux64-gpl/", AE_IFDIR),
        other_entry(kBin, AE_IFDIR),
        file_entry(kBin + "ffmpeg", kFfmpeg),
        file_entry(kBin + "ffprobe", kFfprobe),
        file_entry("ffmpeg-master-latest-linux64-gpl/LICENSE.txt", "GPL"),
    };
}

class LibarchiveExtraction : public testing::Test {
protected:
    // Pairs each entry name with its destination and the largest size allowed for it.
    std::vector<WantedEntry> wanted() const {
        return {{kBin + "ffmpeg", folder_ / "ffmpeg.tmp", one_gb}, {kBin + "ffprobe", folder_ / "ffprobe.tmp", one_gb}};
    }

    // Uses one fixed file name, so a second call in the same test replaces the earlier archive.
    fs::path archive_file(const std::string& bytes) const {
        test::write_bytes(folder_ / "release", bytes);
        return folder_ / "release";
    }

    // Checks the failure's kind, a part of its message, and that no destination is left, including
    // programs extracted before the bad entry was reached. An exception of another type is not
    // caught and fails the test.
    void expect_refused(const std::string& archive, const std::vector<WantedEntry>& wanted, ArchiveFailure kind,
                        const std::string& words) {
        try {
            extract_entries(archive_file(archive), wanted);
            // Does not return, unlike FAIL, so the destinations are still checked.
            ADD_FAILURE() << "the archive was taken";
        } catch (const ArchiveError& error) {
            EXPECT_EQ(error.kind(), kind) << error.what();
            EXPECT_NE(std::string(error.what()).find(words), std::string::npos) << error.what();
        }
        for (const WantedEntry& entry : wanted) EXPECT_FALSE(fs::exists(entry.destination)) << entry.destination;
    }

    ScratchFolder folder_;
};

TEST_F(LibarchiveExtraction, TakesBothProgramsOutOfATarXz) {
    extract_entries(archive_file(write_archive(Format::tar_xz, linux_release())), wanted());
    EXPECT_EQ(test::read_bytes(folder_ / "ffmpeg.tmp"), kFfmpeg);
    EXPECT_EQ(test::read_bytes(folder_ / "ffprobe.tmp"), kFfprobe);
}

// deno's zip as libarchive writes it, read by both readers.
TEST_F(LibarchiveExtraction, BothReadersTakeDenoOutOfALibarchiveZip) {
    const std::string zip = write_archive(Format::zip, {file_entry("deno", kFfmpeg)});
    const std::vector<WantedEntry> wanted = {{"deno", folder_ / "deno.tmp", one_gb}};
    extract_entries(archive_file(zip), wanted);
    EXPECT_EQ(test::read_bytes(folder_ / "deno.tmp"), kFfmpeg);
    // Without this the second check could pass on the file left by the first reader.
    fs::remove(folder_ / "deno.tmp");
    test::MemoryZipSource source(zip);
    extract_zip_entries(source, wanted, {});
    EXPECT_EQ(test::read_bytes(folder_ / "deno.tmp"), kFfmpeg);
}

struct RefusedEntry {
    const char* label;
    TestEntry entry;
    ArchiveFailure kind;
    std::string words;
};

// None of the bad entries is among the wanted ones, so an extractor that merely skipped
// unrequested entries would fail here.
TEST_F(LibarchiveExtraction, RefusesTheWholeArchiveForAnyBadEntry) {
    const std::vector<RefusedEntry> cases = {
        {"a parent step", file_entry("../../evil", "x"), ArchiveFailure::unsafe_entry,
         "unsafe name: ../../evil"},
        {"an absolute name", file_entry("/etc/evil", "x"), ArchiveFailure::unsafe_entry,
         "unsafe name: /etc/evil"},
        {"a drive letter", file_entry("C:/evil", "x"), ArchiveFailure::unsafe_entry, "unsafe name: C:/evil"},
        {"a symbolic link", other_entry(kBin + "ffplay", AE_IFLNK, "/etc/passwd"),
         ArchiveFailure::unsafe_entry, "symbolic link: " + kBin + "ffplay"},
        {"a hard link", other_entry(kBin + "ffplay", AE_IFREG, kBin + "ffmpeg"), ArchiveFailure::unsafe_entry,
         "hard link: " + kBin + "ffplay"},
        {"a fifo", other_entry(kBin + "pipe", AE_IFIFO), ArchiveFailure::unsafe_entry,
         "device or pipe: " + kBin + "pipe"},
        {"a device", other_entry(kBin + "null", AE_IFCHR), ArchiveFailure::unsafe_entry,
         "device or pipe: " + kBin + "null"},
    };
    for (const RefusedEntry& refused : cases) {
        SCOPED_TRACE(refused.label);
        // After the programs, so that they were written before the refusal.
        std::vector<TestEntry> entries = linux_release();
        entries.push_back(refused.entry);
        expect_refused(write_archive(Format::tar_xz, entries), wanted(), refused.kind, refused.words);
    }
}

TEST_F(LibarchiveExtraction, RefusesAMissingProgram) {
    std::vector<TestEntry> entries = linux_release();
    // Index 3 is ffprobe. ffmpeg is still present, so its destination must be gone as well once
    // the missing one is noticed.
    entries.erase(entries.begin() + 3);
    expect_refused(write_archive(Format::tar_xz, entries), wanted(), ArchiveFailure::missing_entry,
                   "the archive has no entry " + kBin + "ffprobe");
}

TEST_F(LibarchiveExtraction, RefusesADeclaredSizeOverTheBoundBeforeItsData) {
    // A header that declares 10 GB, a little data, and the archive ends.
    const std::string tar = declare_size_and_cut(write_archive(Format::plain_tar, linux_release()), kBin + "ffprobe",
                                                 10 * one_gb);
    // The cut archive is also unreadable, so getting too_large shows that the declared size is
    // judged before the missing data is met.
    expect_refused(tar, wanted(), ArchiveFailure::too_large,
                   "the archive's entry " + kBin + "ffprobe declares 10 GB, more than the 1 GB allowed");
}

TEST_F(LibarchiveExtraction, RefusesArchivesCutCorruptOrOfNoKnownFormat) {
    const std::string tar_xz = write_archive(Format::tar_xz, linux_release());
    std::string corrupt = tar_xz;
    // XOR with a nonzero value changes every one of the 64 bytes, in the middle of the compressed
    // data.
    for (std::size_t at = tar_xz.size() / 2; at < tar_xz.size() / 2 + 64; ++at) corrupt[at] ^= 0x55;
    // Losing 8 bytes damages only the 12-byte footer of the xz stream: all entries can still be
    // decompressed, yet the archive must be refused. The last two cases are not archives at all.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"cut in half", tar_xz.substr(0, tar_xz.size() / 2)},
        {"cut before its last bytes", tar_xz.substr(0, tar_xz.size() - 8)},
        {"corrupt", corrupt},
        {"an HTML page", "<!DOCTYPE html><html><body>Not found</body></html>"},
        {"a shell script", "#!/bin/sh\necho hello\n"},
    };
    for (const auto& [label, bytes] : cases) {
        SCOPED_TRACE(label);
        expect_refused(bytes, wanted(), ArchiveFailure::unreadable, "the archive cannot be read");
    }
}

// A full disk: /dev/full through a link, so that removing the destination
// removes only the link.
TEST_F(LibarchiveExtraction, AFullDiskIsNotWritableInTheSystemsWords) {
    // Must exist before extraction, which then writes ffprobe through the link and gets the
    // device's "no space" error. ffmpeg goes to an ordinary file first.
    fs::create_symlink("/dev/full", folder_ / "ffprobe.tmp");
    std::vector<WantedEntry> full = wanted();
    // fs::exists follows links and /dev/full exists, so a link left behind would fail the
    // destination check inside this call.
    expect_refused(write_archive(Format::tar_xz, linux_release()), full, ArchiveFailure::not_writable,
                   "No space left on device");
    EXPECT_TRUE(fs::exists("/dev/full"));
}

TEST_F(LibarchiveExtraction, ACancelStopsItAndRemovesWhatWasWritten) {
    int asked = 0;
    try {
        // Answers true four times and false on the fifth call, so the cancel comes after work has
        // begun. An extraction that asked fewer than five times would finish and reach FAIL.
        extract_entries(archive_file(write_archive(Format::tar_xz, linux_release())), wanted(),
                        [&] { return ++asked < 5; });
        FAIL() << "the archive was taken";
    } catch (const ArchiveError& error) {
        EXPECT_EQ(error.kind(), ArchiveFailure::cancelled);
    }
    EXPECT_FALSE(fs::exists(folder_ / "ffmpeg.tmp"));
}

}  // namespace
}  // namespace tessary::platform
