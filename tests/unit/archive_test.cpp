// Taking programs out of zip archives, on both systems: extract_entries (the
// system's reader: libarchive on Linux, our zip reader on Windows) and, on
// the archive's bytes, extract_zip_entries (the zip reader, which the
// Windows build uses). The zips are made from bytes by zip_fixtures.hpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/archive.hpp"
#include "platform/archive_extraction.hpp"
#include "scratch_folder.hpp"
#include "zip_fixtures.hpp"

namespace tessary::platform {
namespace {

namespace fs = std::filesystem;
using test::make_zip;
using test::ScratchFolder;
using test::unix_zip_entry;
using test::zip_entry;
using test::ZipFixtureEntry;

// Decimal, so ten times this reads as "10 GB" in the error text and in the SizesInWords table. A
// binary gigabyte would not come out as a whole number there.
constexpr std::uint64_t one_gb = 1'000'000'000;
// Ends in a slash, so a file's name is appended to it as it is.
const std::string kProgramFolder = "ffmpeg-master-latest-win64-gpl/bin/";

// Bytes that deflate poorly and span several 64 KiB pieces.
std::string program_bytes(std::size_t size, std::uint32_t seed) {
    // The same size and seed give the same bytes on each run, so the tests can compare an
    // extracted file with the constant it was made from.
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        // A linear congruential step. The unsigned 32-bit arithmetic wraps modulo 2^32, which the
        // language defines, so overflow here is part of the generator.
        seed = seed * 1664525 + 1013904223;
        // Takes the top byte because the low bits of such a generator repeat soon: the lowest byte
        // has a period of at most 256, and deflate would shrink that to very little.
        byte = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// 300,002 bytes with the "MZ": four full 64 KiB pieces (262,144 bytes) and part of a fifth. That
// leaves room to cancel in the middle of this program or to damage its data.
const std::string kFfmpeg = "MZ" + program_bytes(300'000, 1);
const std::string kFfprobe = "MZ" + program_bytes(1000, 2);

// The order matters, for tests change entries by index: 1 is ffmpeg.exe, 2 is ffprobe.exe, which
// follows it. Entries 0 and 3, the folder and the licence, are there to be passed over.
std::vector<ZipFixtureEntry> release_entries() {
    return {
        zip_entry("ffmpeg-master-latest-win64-gpl/", "", false),
        zip_entry(kProgramFolder + "ffmpeg.exe", kFfmpeg),
        zip_entry(kProgramFolder + "ffprobe.exe", kFfprobe, false),
        zip_entry("ffmpeg-master-latest-win64-gpl/LICENSE.txt", "GPL"),
    };
}

// Chooses the code under test. The same expectations hold for both, except where a test adds a
// case for zip_reader alone.
enum class Reader { system, zip_reader };

// GoogleTest puts this at the end of each test's name and takes only letters, digits and
// underscores there, so the two names must stay plain and different.
std::string reader_name(const testing::TestParamInfo<Reader>& info) {
    return info.param == Reader::system ? "System" : "ZipReader";
}

// Each TEST_P below runs once per Reader. GoogleTest builds a new fixture for every run, so each
// run has a scratch folder object of its own.
class ZipExtraction : public testing::TestWithParam<Reader> {
protected:
    // Pairs each full name inside the archive with a destination in the scratch folder and a bound
    // of 1 GB. Tests rely on the order: wanted[1] is ffprobe.exe.
    std::vector<WantedEntry> release_wanted() const {
        return {{kProgramFolder + "ffmpeg.exe", folder_ / "ffmpeg.exe.tmp", one_gb},
                {kProgramFolder + "ffprobe.exe", folder_ / "ffprobe.exe.tmp", one_gb}};
    }

    // Both branches start from the same file on disk, so the readers see equal bytes: the system
    // reader is given its path, the zip reader its content in memory. Without keep_going an empty
    // function is passed on. Errors go through to the caller.
    void extract(const std::string& zip, const std::vector<WantedEntry>& wanted,
                 const std::function<bool()>& keep_going = {}) {
        const fs::path archive = folder_ / "release.zip";
        test::write_bytes(archive, zip);
        if (GetParam() == Reader::system) {
            extract_entries(archive, wanted, keep_going);
        } else {
            const std::string bytes = test::read_bytes(archive);
            test::MemoryZipSource source(bytes);
            extract_zip_entries(source, wanted, keep_going);
        }
    }

    // Extracts and expects a refusal of `kind` whose words hold `words`, with
    // none of the destinations left behind.
    void expect_refused(const std::string& zip, const std::vector<WantedEntry>& wanted, ArchiveFailure kind,
                        const std::string& words, const std::function<bool()>& keep_going = {}) {
        try {
            extract(zip, wanted, keep_going);
            // Records a failure without leaving the function, so the destinations are still
            // checked below. An exception that is not an ArchiveError is not caught here and fails
            // the test in GoogleTest.
            ADD_FAILURE() << "the archive was taken";
        } catch (const ArchiveError& error) {
            EXPECT_EQ(error.kind(), kind) << error.what();
            // Empty `words` are found at position 0 of any message, so cases that pass "" check
            // the kind alone.
            EXPECT_NE(std::string(error.what()).find(words), std::string::npos) << error.what();
        }
        // Checks every wanted destination and not just the one that failed, so a program finished
        // before the refusal must be gone as well.
        for (const WantedEntry& entry : wanted) EXPECT_FALSE(fs::exists(entry.destination)) << entry.destination;
    }

    ScratchFolder folder_;
};

TEST_P(ZipExtraction, TakesTheWantedEntriesByTheirNames) {
    extract(make_zip(release_entries()), release_wanted());
    EXPECT_EQ(test::read_bytes(folder_ / "ffmpeg.exe.tmp"), kFfmpeg);
    EXPECT_EQ(test::read_bytes(folder_ / "ffprobe.exe.tmp"), kFfprobe);
    // Nothing but the destinations was written.
    std::vector<fs::path> files;
    for (const auto& item : fs::directory_iterator(folder_.path())) files.push_back(item.path().filename());
    // The three are release.zip, which extract() put there, and the two programs. The folder entry
    // and LICENSE.txt must leave nothing.
    EXPECT_EQ(files.size(), 3u);
}

// One row of the table below: `change` spoils a good list of entries in one way, then `kind` and
// `words` say how the archive must be refused.
struct RefusedZip {
    const char* label;
    std::function<void(std::vector<ZipFixtureEntry>&)> change;
    ArchiveFailure kind;
    std::string words;
};

// Many rows add a bad entry that nobody asked for behind two good programs. The refusal must still
// cover the whole archive, so expect_refused finds neither program on disk.
TEST_P(ZipExtraction, RefusesTheWholeArchiveForAnyBadEntry) {
    const auto extra = [](ZipFixtureEntry entry) {
        // Captures the entry by value, since the returned function runs long after extra's own
        // parameter is gone.
        return [entry](std::vector<ZipFixtureEntry>& entries) { entries.push_back(entry); };
    };
    // Rows that edit in place use the indexes of release_entries(): 1 for ffmpeg.exe and 2 for
    // ffprobe.exe. The size row declares 10 GB against the 1 GB bound of release_wanted(), with
    // the real data unchanged, so it is the declaration that gets refused.
    std::vector<RefusedZip> cases = {
        {"a parent step", extra(zip_entry("../../evil", "x")), ArchiveFailure::unsafe_entry,
         "unsafe name: ../../evil"},
        {"a parent step inside", extra(zip_entry("a/../../evil", "x")), ArchiveFailure::unsafe_entry,
         "unsafe name: a/../../evil"},
        // libarchive shows backslashes as slashes.
        {"a parent step with backslashes", extra(zip_entry("a\\..\\..\\evil", "x")),
         ArchiveFailure::unsafe_entry, "unsafe name: "},
        {"an absolute name", extra(zip_entry("/etc/evil", "x")), ArchiveFailure::unsafe_entry,
         "unsafe name: /etc/evil"},
        {"a Windows absolute name", extra(zip_entry("\\Windows\\evil", "x")), ArchiveFailure::unsafe_entry,
         "unsafe name: "},
        {"a drive letter", extra(zip_entry("C:evil", "x")), ArchiveFailure::unsafe_entry,
         "unsafe name: C:evil"},
        {"a symbolic link", extra(unix_zip_entry("bin/link", "/etc/passwd", 0120777)),
         ArchiveFailure::unsafe_entry, "symbolic link: bin/link"},
        {"a missing program", [](auto& entries) { entries.erase(entries.begin() + 2); },
         ArchiveFailure::missing_entry, "has no entry " + kProgramFolder + "ffprobe.exe"},
        {"a declared size over the bound",
         [](auto& entries) { entries[1].declared_size = 10 * one_gb; }, ArchiveFailure::too_large,
         "entry " + kProgramFolder + "ffmpeg.exe declares 10 GB, more than the 1 GB allowed"},
        {"a wrong CRC-32", [](auto& entries) { entries[2].crc32 = 1234; }, ArchiveFailure::unreadable, ""},
        {"an encrypted program", [](auto& entries) { entries[2].flags = 1; }, ArchiveFailure::unreadable, ""},
        {"an unknown compression method", [](auto& entries) { entries[2].method = 14; },
         ArchiveFailure::unreadable, ""},
        {"a program twice", [](auto& entries) { entries.push_back(entries[2]); }, ArchiveFailure::unsafe_entry,
         "holds the entry " + kProgramFolder + "ffprobe.exe twice"},
    };
    if (GetParam() == Reader::zip_reader) {
        // libarchive takes a zip entry's file type as a regular file's unless
        // it is a folder or a link; the tar cases cover its devices.
        cases.push_back({"a fifo", extra(unix_zip_entry("bin/pipe", "", 0010644)), ArchiveFailure::unsafe_entry,
                         "device or pipe: bin/pipe"});
    }
    for (const RefusedZip& refused : cases) {
        SCOPED_TRACE(refused.label);
        // A new list for each row, so one row's damage does not carry over into the next.
        std::vector<ZipFixtureEntry> entries = release_entries();
        refused.change(entries);
        expect_refused(make_zip(entries), release_wanted(), refused.kind, refused.words);
    }
}

TEST_P(ZipExtraction, RefusesDataThatIsCutCorruptOrNoZipAtAll) {
    const std::string zip = make_zip(release_entries());
    std::string corrupt = zip;
    // Inside ffmpeg.exe's deflated data, well after its local header.
    for (std::size_t at = 20'000; at < 20'100; ++at) corrupt[at] = static_cast<char>(~corrupt[at]);
    // Half of the zip ends inside ffmpeg.exe's data, which makes up nearly all of it. Even a
    // reader that goes by local headers therefore meets a program that is cut short.
    std::vector<std::pair<const char*, std::string>> cases = {
        {"cut in half", zip.substr(0, zip.size() / 2)},
        {"corrupt data", corrupt},
        {"an HTML page", "<!DOCTYPE html><html><body>Not found</body></html>"},
        {"an empty file", ""},
    };
    // Only the end record is cut: libarchive then reads the entries from
    // their local headers, whose data is whole.
    if (GetParam() == Reader::zip_reader) cases.emplace_back("cut before its last byte", zip.substr(0, zip.size() - 1));
    for (const auto& [label, bytes] : cases) {
        SCOPED_TRACE(label);
        expect_refused(bytes, release_wanted(), ArchiveFailure::unreadable, "");
    }
}

TEST_P(ZipExtraction, ACancelStopsItAndRemovesWhatWasWritten) {
    // Counts the calls of keep_going: the first two answer true, the third gives 3 < 3, which is
    // false, and the extraction must stop with `cancelled`.
    int asked = 0;
    // Say no once ffmpeg.exe, the first program, is partly written.
    expect_refused(make_zip(release_entries()), release_wanted(), ArchiveFailure::cancelled, "cancelled",
                   [&] { return ++asked < 3; });
}

TEST_P(ZipExtraction, AFailureAfterTheFirstProgramRemovesIt) {
    std::vector<ZipFixtureEntry> entries = release_entries();
    entries[2].crc32 = 1234;  // ffprobe.exe, after ffmpeg.exe
    // Set from inside the extraction, because by the time expect_refused returns the file has to
    // be gone again and could no longer be seen.
    bool first_was_written = false;
    expect_refused(make_zip(entries), release_wanted(), ArchiveFailure::unreadable, "", [&] {
        // Once true it stays true, whatever later calls find on disk.
        first_was_written = first_was_written || fs::exists(folder_ / "ffmpeg.exe.tmp");
        return true;
    });
    // Without this the test would also pass for a reader that failed before writing anything, and
    // the removal would go untested.
    EXPECT_TRUE(first_was_written);
}

TEST_P(ZipExtraction, ADestinationThatCannotBeWrittenIsNamed) {
    std::vector<WantedEntry> wanted = release_wanted();
    // The parent folder does not exist, so the file cannot be created. The other destination is
    // still good, and expect_refused also requires that ffmpeg.exe.tmp is not left behind.
    wanted[1].destination = folder_ / "no such folder" / "ffprobe.exe.tmp";
    expect_refused(make_zip(release_entries()), wanted, ArchiveFailure::not_writable, "ffprobe.exe.tmp");
}

// A header that declares a few bytes for megabytes of data: the entry ends
// at its declared size, never at the far larger bound, so a small download
// cannot fill the disk.
TEST_P(ZipExtraction, AnEntryLargerThanItsHeaderSaysStopsAtTheDeclaredSize) {
    ZipFixtureEntry deno = zip_entry("deno", "\x7f" "ELF" + std::string(8'000'000, 'a'));
    deno.declared_size = 10;
    const fs::path destination = folder_ / "deno.tmp";
    std::uintmax_t largest_on_disk = 0;
    const auto watch_the_disk = [&] {
        std::error_code absent;
        const std::uintmax_t size = fs::file_size(destination, absent);
        if (!absent) largest_on_disk = std::max(largest_on_disk, size);
        return true;
    };
    expect_refused(make_zip({deno}), {{"deno", destination, one_gb}}, ArchiveFailure::unreadable, "declare",
                   watch_the_disk);
    EXPECT_LE(largest_on_disk, 10u);
}

INSTANTIATE_TEST_SUITE_P(Readers, ZipExtraction, testing::Values(Reader::system, Reader::zip_reader), reader_name);

// Faults of the zip container itself, which only our reader sees this way
// (libarchive falls back to reading the local headers in order).
TEST(ZipReader, RefusesADirectoryOutsideTheFile) {
    std::string zip = make_zip(release_entries());
    // The end record is the last thing in the fixture's zip, so its start is found by counting
    // back from the end.
    const std::size_t end_record = zip.size() - test::zip_end_record_size;
    // The first offset is just past the last byte. The second lies within 16 bytes of 2^32, so
    // adding the directory's size to it in 32 bits would wrap round to a small number that looks
    // valid.
    for (std::uint64_t offset : {std::uint64_t{zip.size()}, std::uint64_t{0xfffffff0}}) {
        SCOPED_TRACE(offset);
        // Overwrites the same four bytes in each round, so the second offset replaces the first.
        test::patch_little_endian(zip, end_record + test::zip_directory_offset_field, offset, 4);
        test::MemoryZipSource source(zip);
        // The constructor itself must throw: a reader with a bad directory never comes into being.
        EXPECT_THROW(ZipReader reader(source), ZipError);
    }
}

TEST(ZipReader, ListsEntriesWithTheirKinds) {
    // The octal modes carry the Unix file type above the permission bits: 0100000 is a regular
    // file, 0120000 a symbolic link, 0020000 a character device. The entries are expected back in
    // this order.
    const std::string zip = make_zip({
        zip_entry("folder/", "", false),
        unix_zip_entry("folder/deno", "ELF", 0100755),
        unix_zip_entry("folder/link", "deno", 0120777),
        unix_zip_entry("folder/device", "", 0020644),
    });
    test::MemoryZipSource source(zip);
    ZipReader reader(source);
    ASSERT_EQ(reader.entries().size(), 4u);
    EXPECT_EQ(reader.entries()[0].kind, ZipEntry::Kind::directory);
    EXPECT_EQ(reader.entries()[1].kind, ZipEntry::Kind::file);
    EXPECT_EQ(reader.entries()[2].kind, ZipEntry::Kind::symlink);
    EXPECT_EQ(reader.entries()[3].kind, ZipEntry::Kind::special);
    std::string read;
    // Appends, since the data may be handed over in several pieces.
    reader.read(reader.entries()[1], [&](std::string_view piece) { read += piece; });
    EXPECT_EQ(read, "ELF");
}

TEST(ZipReader, NeverHandsOverMoreThanTheDeclaredSize) {
    ZipFixtureEntry deno = zip_entry("deno", std::string(100'000, 'a'));
    // The data really inflates to 100,000 bytes, so a reader that trusts the stream would hand
    // over far more than the 10 declared here.
    deno.declared_size = 10;
    const std::string zip = make_zip({deno});
    test::MemoryZipSource source(zip);
    ZipReader reader(source);
    std::size_t handed_over = 0;
    EXPECT_THROW(reader.read(reader.entries()[0], [&](std::string_view piece) { handed_over += piece.size(); }),
                 ZipError);
    // Some bytes may arrive before the error, but no more than the declared 10.
    EXPECT_LE(handed_over, 10u);
}

// The bound on written bytes holds even where no size was declared.
TEST(ArchiveExtraction, RefusesMoreWrittenBytesThanTheBound) {
    ScratchFolder folder;
    const std::vector<WantedEntry> wanted = {{"deno", folder / "deno.tmp", 10}};
    try {
        // Lives inside the try block, so it is destroyed before the handler runs and before the
        // last line looks for the file.
        ArchiveExtraction extraction(wanted, {});
        // nullopt stands for an entry without a declared size, so the check on declared sizes has
        // nothing to compare with 10 and only the count of written bytes can refuse.
        const WantedEntry* entry = extraction.check_entry("deno", ArchiveEntryKind::file, std::nullopt);
        ASSERT_NE(entry, nullptr);
        extraction.open(*entry);
        // Exactly the bound, which is allowed. The single byte after it makes 11 and must throw.
        extraction.write("0123456789");
        extraction.write("!");
        FAIL() << "11 bytes were written";
    } catch (const ArchiveError& error) {
        EXPECT_EQ(error.kind(), ArchiveFailure::too_large);
        EXPECT_STREQ(error.what(), "the archive's entry deno holds more than the 10 bytes allowed");
    }
    EXPECT_FALSE(fs::exists(folder / "deno.tmp"));
}

TEST(ArchiveExtraction, SizesInWords) {
    // Units step by 1000, and 999 is still told in bytes. TB is the largest unit: UINT64_MAX is
    // about 18,446,744.07 times 10^12, so it stays a long number of TB with its fraction dropped.
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "0 bytes"},         {1, "1 byte"},         {999, "999 bytes"},       {1000, "1 KB"},
        {1'500'000, "1.5 MB"},  {one_gb, "1 GB"},      {10 * one_gb, "10 GB"},   {UINT64_MAX, "18446744 TB"},
    };
    for (const auto& [bytes, words] : cases) EXPECT_EQ(size_in_words(bytes), words) << bytes;
}

}  // namespace
}  // namespace tessary::platform
