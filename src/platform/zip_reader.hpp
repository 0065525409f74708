#pragma once
// A reader of the zip container, portable and checked against every offset
// and length the file declares: the end of central directory record (zip64
// too), the central directory, each entry's local header. Entries stored
// (method 0) or deflated (method 8) are read, inflated by zlib and checked
// against their declared size and CRC-32; other methods and encrypted entries
// are refused. The Windows build takes release programs out of zips with it
// (archive_win32.cpp), since no libarchive is built for mingw there.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::platform {

// A zip that cannot be read, in words that name the problem and, when there
// is one, the entry: "the archive's entry deno is corrupt: invalid block type".
class ZipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where a zip's bytes come from: a file, or memory in tests and the fuzzer.
class ZipSource {
public:
    virtual ~ZipSource() = default;
    virtual std::uint64_t size() const = 0;
    // Reads up to `size` bytes at `offset`; fewer only at the end.
    virtual std::size_t read_at(std::uint64_t offset, char* buffer, std::size_t size) = 0;
};

struct ZipEntry {
    // `symlink` and `special` (a device, fifo or socket) come from the Unix
    // file type that zips made on Unix keep in their external attributes.
    enum class Kind { file, directory, symlink, special };

    std::string name;  // as stored, "/" between folders
    Kind kind = Kind::file;
    std::uint16_t flags = 0;   // general purpose bits; bit 0: encrypted
    std::uint16_t method = 0;  // 0 stored, 8 deflated
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;  // declared, uncompressed
    std::uint64_t local_header_offset = 0;
};

class ZipReader {
public:
    // Reads the central directory (up to 16 MiB of it). Throws ZipError.
    explicit ZipReader(ZipSource& source);

    const std::vector<ZipEntry>& entries() const { return entries_; }

    // Hands the entry's uncompressed bytes to `sink`, in pieces of at most
    // 64 KiB, and checks them against the declared size and CRC-32: a fault
    // shows as ZipError after some pieces were handed over. Never hands over
    // more than the declared size. What `sink` throws passes through.
    void read(const ZipEntry& entry, const std::function<void(std::string_view piece)>& sink);

private:
    std::uint64_t _data_offset(const ZipEntry& entry);
    void _read_stored(const ZipEntry& entry, std::uint64_t offset,
                      const std::function<void(std::string_view)>& sink);
    void _read_deflated(const ZipEntry& entry, std::uint64_t offset,
                        const std::function<void(std::string_view)>& sink);
    std::string _read_exactly(std::uint64_t offset, std::size_t size);

    ZipSource& source_;
    std::vector<ZipEntry> entries_;
};

}  // namespace tessary::platform
