/*
 * Lists the entries of a zip archive and streams their contents, reading through a ZipSource by
 * offset. The constructor finds the end record near the file's end, follows it or its zip64
 * counterpart to the central directory, and fills entries_ from the headers there. read() then
 * locates one entry's data through its local header and passes it on in pieces, copied or
 * inflated. Sizes and checksum are taken from the central directory, and a mismatch throws
 * ZipError. Pieces reach the sink before the final checks, so a caller can rely on the output only
 * once read() has returned.
 */
#include "platform/zip_reader.hpp"

#include <zlib.h>

#include <algorithm>

namespace tessary::platform {

namespace {

// Signatures are compared as little-endian numbers: 0x06054b50 lies in the file as the bytes 50 4b
// 05 06, the first two being "PK".
constexpr std::uint32_t end_of_central_directory_signature = 0x06054b50;
constexpr std::uint32_t zip64_end_locator_signature = 0x07064b50;
constexpr std::uint32_t zip64_end_signature = 0x06064b50;
constexpr std::uint32_t central_header_signature = 0x02014b50;
constexpr std::uint32_t local_header_signature = 0x04034b50;

// These are the sizes of the fixed parts only. Names, extra fields and comments follow them, with
// lengths given inside the fixed part.
constexpr std::size_t end_record_size = 22;
constexpr std::size_t zip64_locator_size = 20;
constexpr std::size_t zip64_end_record_size = 56;
constexpr std::size_t central_header_size = 46;
constexpr std::size_t local_header_size = 30;
// The comment's length is a 16-bit field, which limits how far before the end of the file the end
// record can start.
constexpr std::size_t largest_comment = 0xffff;

// The directory is read into memory in one go, so this also limits what the constructor allocates
// for it.
constexpr std::uint64_t largest_central_directory = 16u << 20;
constexpr std::size_t piece_size = 64 * 1024;

constexpr std::uint16_t encrypted_flag = 0x0001;
constexpr std::uint16_t made_on_unix = 3;
constexpr std::uint16_t zip64_extra_id = 0x0001;

// Whether `length` bytes from `offset` lie inside `size`, without overflow.
bool fits(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    // The subtraction cannot wrap, because offset <= size is tested first. With offset 10, length
    // 20 and size 25, 20 <= 15 is false; adding offset and length instead could wrap for huge
    // values.
    return offset <= size && length <= size - offset;
}

// Little-endian fields of a record read into memory; reading past its end
// is a corrupt archive, never a read outside the buffer.
class Fields {
public:
    explicit Fields(std::string_view bytes) : bytes_(bytes) {}

    std::uint64_t little_endian(std::size_t at, std::size_t width) const {
        if (!fits(at, width, bytes_.size())) throw ZipError("the archive is corrupt: a record is cut short");
        std::uint64_t value = 0;
        // Goes from the highest byte down: 50 4b 05 06 builds up as 0x06, 0x0605, 0x06054b,
        // 0x06054b50.
        for (std::size_t i = width; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes_[at + i]);
        return value;
    }
    std::uint16_t u16(std::size_t at) const { return static_cast<std::uint16_t>(little_endian(at, 2)); }
    std::uint32_t u32(std::size_t at) const { return static_cast<std::uint32_t>(little_endian(at, 4)); }
    std::uint64_t u64(std::size_t at) const { return little_endian(at, 8); }
    std::string_view text(std::size_t at, std::size_t length) const {
        if (!fits(at, length, bytes_.size())) throw ZipError("the archive is corrupt: a record is cut short");
        return bytes_.substr(at, length);
    }

private:
    // Only a view: the buffer it was made from must outlive this object.
    std::string_view bytes_;
};

struct CentralDirectory {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t entries = 0;
};

// The range is checked against the source before the string is allocated, so an absurd declared
// size fails without claiming memory. A short read is an error too, so callers always get exactly
// `size` bytes.
std::string read_exactly(ZipSource& source, std::uint64_t offset, std::size_t size) {
    if (!fits(offset, size, source.size())) throw ZipError("the archive is cut short");
    std::string bytes(size, '\0');
    if (source.read_at(offset, bytes.data(), size) != size) throw ZipError("the archive is cut short");
    return bytes;
}

// The last end of central directory record whose comment fits in the file.
std::uint64_t find_end_record(ZipSource& source) {
    const std::uint64_t size = source.size();
    if (size < end_record_size) throw ZipError("the archive is not a zip file");
    // At most 22 + 65535 = 65557 bytes, the farthest back a record with the longest comment can
    // begin.
    const std::uint64_t tail_size = std::min<std::uint64_t>(size, end_record_size + largest_comment);
    const std::uint64_t tail_offset = size - tail_size;
    const std::string tail = read_exactly(source, tail_offset, static_cast<std::size_t>(tail_size));
    const Fields fields(tail);
    // Searches backwards from the last position where a whole record fits. The decrement happens
    // in the test, so a tail of exactly 22 bytes starts at 1 and examines position 0.
    for (std::size_t at = tail.size() - end_record_size + 1; at-- > 0;) {
        if (fields.u32(at) != end_of_central_directory_signature) continue;
        // The signature may also turn up by chance inside a comment; a match whose own comment
        // would run past the end is passed over. Bytes after the comment are tolerated.
        if (at + end_record_size + fields.u16(at + 20) <= tail.size()) return tail_offset + at;
    }
    throw ZipError("the archive is not a zip file");
}

// The locator sits directly before the ordinary end record. The caller must have made sure that
// end_offset is at least 20, or the subtraction would wrap.
CentralDirectory read_zip64_end(ZipSource& source, std::uint64_t end_offset) {
    const std::string locator = read_exactly(source, end_offset - zip64_locator_size, zip64_locator_size);
    const Fields located(locator);
    if (located.u32(16) != 1) throw ZipError("the archive is split over several files, which is not supported");
    // The locator gives the record's position from the start of the file; read_exactly refuses one
    // that lies outside it.
    const std::string record = read_exactly(source, located.u64(8), zip64_end_record_size);
    const Fields end(record);
    if (end.u32(0) != zip64_end_signature) throw ZipError("the archive is corrupt: no zip64 end record");
    // Both disk numbers must be 0, and the entries on this disk must equal the total; otherwise
    // part of the directory is elsewhere.
    if (end.u32(16) != 0 || end.u32(20) != 0 || end.u64(24) != end.u64(32)) {
        throw ZipError("the archive is split over several files, which is not supported");
    }
    // The record stores entries, size and offset in that order, the reverse of CentralDirectory's
    // fields.
    return {end.u64(48), end.u64(40), end.u64(32)};
}

CentralDirectory find_central_directory(ZipSource& source) {
    const std::uint64_t end_offset = find_end_record(source);
    const std::string record = read_exactly(source, end_offset, end_record_size);
    const Fields end(record);
    if (end_offset >= zip64_locator_size) {
        // Four bytes are enough to recognize a locator. When there is one, the zip64 record is
        // used whatever the ordinary end record says.
        const std::string before = read_exactly(source, end_offset - zip64_locator_size, 4);
        if (Fields(before).u32(0) == zip64_end_locator_signature) return read_zip64_end(source, end_offset);
    }
    if (end.u16(4) != 0 || end.u16(6) != 0 || end.u16(8) != end.u16(10)) {
        throw ZipError("the archive is split over several files, which is not supported");
    }
    return {end.u32(16), end.u32(12), end.u16(10)};
}

// Fills the sizes and offset that did not fit in 32 bits from the zip64
// extra field, which holds exactly those, in this order.
void read_zip64_extra(std::string_view extra, ZipEntry& entry) {
    const Fields fields(extra);
    // The extra field is a chain of blocks, each a 2-byte id, a 2-byte length and that many bytes.
    // Fewer than 4 bytes left over at the end are ignored.
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const std::uint16_t id = fields.u16(at);
        const std::uint16_t length = fields.u16(at + 2);
        if (id == zip64_extra_id) {
            const Fields zip64(fields.text(at + 4, length));
            std::size_t next = 0;
            for (std::uint64_t* value : {&entry.size, &entry.compressed_size, &entry.local_header_offset}) {
                // Only a field holding 0xffffffff has a 64-bit value here, and `next` moves on
                // only for those. If size and offset are marked but compressed_size is 500, size
                // comes from byte 0 and the offset from byte 8. A block too short for them makes
                // u64 throw.
                if (*value != 0xffffffff) continue;
                *value = zip64.u64(next);
                next += 8;
            }
            return;
        }
        at += 4 + std::size_t{length};
    }
    // Reached only when there was no zip64 block. 0xffffffff is then a marker without its value
    // and must not be taken for a real size or offset.
    if (entry.size == 0xffffffff || entry.compressed_size == 0xffffffff || entry.local_header_offset == 0xffffffff) {
        throw ZipError("the archive is corrupt: the entry " + entry.name + " lacks its zip64 sizes");
    }
}

ZipEntry::Kind entry_kind(std::string_view name, std::uint16_t made_by, std::uint32_t external_attributes) {
    // The high byte of made_by tells which system's attributes these are. For Unix the upper 16
    // bits hold the file mode: 0120777 masked with 0170000 leaves 0120000, a symbolic link.
    if (made_by >> 8 == made_on_unix) {
        const std::uint32_t file_type = (external_attributes >> 16) & 0170000;
        if (file_type == 0120000) return ZipEntry::Kind::symlink;
        if (file_type == 0040000) return ZipEntry::Kind::directory;
        // Devices, pipes and sockets end up here. A mode without a type (0) and a regular file
        // both go on to the test of the name's trailing slash.
        if (file_type != 0 && file_type != 0100000) return ZipEntry::Kind::special;
    }
    return name.ends_with('/') ? ZipEntry::Kind::directory : ZipEntry::Kind::file;
}

// One central directory header at `at`; returns the offset of the next.
std::size_t read_central_header(const Fields& directory, std::size_t at, ZipEntry& entry) {
    if (directory.u32(at) != central_header_signature) {
        throw ZipError("the archive is corrupt: a central directory header is missing");
    }
    const std::uint16_t made_by = directory.u16(at + 4);
    entry.flags = directory.u16(at + 8);
    entry.method = directory.u16(at + 10);
    entry.crc32 = directory.u32(at + 16);
    entry.compressed_size = directory.u32(at + 20);
    entry.size = directory.u32(at + 24);
    const std::size_t name_length = directory.u16(at + 28);
    const std::size_t extra_length = directory.u16(at + 30);
    const std::size_t comment_length = directory.u16(at + 32);
    entry.local_header_offset = directory.u32(at + 42);
    entry.name = std::string(directory.text(at + central_header_size, name_length));
    // Must come after the 32-bit fields and the name are set: it replaces the marked values and
    // uses the name in its error.
    read_zip64_extra(directory.text(at + central_header_size + name_length, extra_length), entry);
    entry.kind = entry_kind(entry.name, made_by, directory.u32(at + 38));
    // A 5-byte name without extra field or comment puts the next header 51 bytes further on. The
    // comment is never read; if its length overruns the list, reading the next header throws.
    return at + central_header_size + name_length + extra_length + comment_length;
}

// Ties zlib's allocated state to a scope, so that it is freed when corrupt data or the sink
// throws. Copying is forbidden because two copies would free the same state.
struct Inflater {
    Inflater() {
        // Negative window bits: raw deflate, as zip stores it.
        if (inflateInit2(&stream, -15) != Z_OK) throw ZipError("zlib cannot start inflating");
    }
    ~Inflater() { inflateEnd(&stream); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    z_stream stream{};
};

// The running CRC-32 and count of what an entry handed over, checked against
// what it declares.
class Checked {
public:
    // Keeps references to both arguments, so the entry and the sink must outlive this object.
    Checked(const ZipEntry& entry, const std::function<void(std::string_view)>& sink) : entry_(entry), sink_(sink) {}

    void hand_over(std::string_view piece) {
        // Tested before the sink sees the piece, so it never receives more than the declared size.
        // With 64 of 100 bytes handed over, a piece of 40 exceeds the remaining 36 and throws.
        // handed_over_ never passes entry_.size, so the subtraction cannot wrap.
        if (piece.size() > entry_.size - handed_over_) {
            throw ZipError("the archive's entry " + entry_.name + " holds more than the size it declares");
        }
        handed_over_ += piece.size();
        crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size()));
        sink_(piece);
    }

    void check_end() const {
        if (handed_over_ != entry_.size) {
            throw ZipError("the archive's entry " + entry_.name + " holds less than the size it declares");
        }
        if (crc_ != entry_.crc32) throw ZipError("the archive's entry " + entry_.name + " fails its CRC-32 check");
    }

private:
    const ZipEntry& entry_;
    const std::function<void(std::string_view)>& sink_;
    std::uint64_t handed_over_ = 0;
    // With a null buffer, zlib's crc32 returns the starting value for a new checksum.
    uLong crc_ = crc32(0, nullptr, 0);
};

}  // namespace

ZipReader::ZipReader(ZipSource& source) : source_(source) {
    const CentralDirectory directory = find_central_directory(source_);
    if (directory.size > largest_central_directory) {
        throw ZipError("the archive's list of entries is larger than the 16 MiB this program reads");
    }
    if (!fits(directory.offset, directory.size, source_.size())) {
        throw ZipError("the archive is corrupt or cut short: its list of entries lies outside the file");
    }
    const std::string bytes = _read_exactly(directory.offset, static_cast<std::size_t>(directory.size));
    const Fields fields(bytes);
    // Each header takes at least 46 bytes, which bounds the count as well.
    if (directory.entries > bytes.size() / central_header_size) {
        throw ZipError("the archive is corrupt: it declares more entries than its list holds");
    }
    // The count was checked against the bytes actually read, so a forged one cannot cause a huge
    // allocation here.
    entries_.resize(static_cast<std::size_t>(directory.entries));
    std::size_t at = 0;
    // The headers have no index: each one's position is known only from the lengths in the one
    // before.
    for (ZipEntry& entry : entries_) at = read_central_header(fields, at, entry);
}

void ZipReader::read(const ZipEntry& entry, const std::function<void(std::string_view piece)>& sink) {
    if (entry.flags & encrypted_flag) throw ZipError("the archive's entry " + entry.name + " is encrypted");
    // Method 0 is stored data, 8 is deflate.
    if (entry.method != 0 && entry.method != 8) {
        throw ZipError("the archive's entry " + entry.name + " uses compression method " +
                       std::to_string(entry.method) + ", which this program cannot read");
    }
    // Done before any output, so a bad local header or data outside the file throws without the
    // sink being called.
    const std::uint64_t offset = _data_offset(entry);
    if (entry.method == 0) {
        _read_stored(entry, offset, sink);
    } else {
        _read_deflated(entry, offset, sink);
    }
}

// Where the entry's data starts: after its local header, which must name the
// same entry.
std::uint64_t ZipReader::_data_offset(const ZipEntry& entry) {
    const std::string header = _read_exactly(entry.local_header_offset, local_header_size);
    const Fields fields(header);
    if (fields.u32(0) != local_header_signature) {
        throw ZipError("the archive is corrupt: the entry " + entry.name + " has no local header");
    }
    const std::uint16_t name_length = fields.u16(26);
    const std::uint64_t names_offset = entry.local_header_offset + local_header_size;
    if (_read_exactly(names_offset, name_length) != entry.name) {
        throw ZipError("the archive is corrupt: the entry " + entry.name + " has another name in its local header");
    }
    // The extra field's length is taken from the local header, since it may differ from the
    // central one. A header at 1000 with a 5-byte name and 28 extra bytes puts the data at 1000 +
    // 30 + 5 + 28 = 1063.
    const std::uint64_t data_offset = names_offset + name_length + fields.u16(28);
    if (!fits(data_offset, entry.compressed_size, source_.size())) {
        throw ZipError("the archive is cut short: the entry " + entry.name + " ends outside the file");
    }
    return data_offset;
}

void ZipReader::_read_stored(const ZipEntry& entry, std::uint64_t offset,
                             const std::function<void(std::string_view)>& sink) {
    // _data_offset checked the range by compressed_size, while the loop below counts by size;
    // their equality keeps its reads within that range.
    if (entry.compressed_size != entry.size) {
        throw ZipError("the archive is corrupt: the stored entry " + entry.name + " has two different sizes");
    }
    Checked checked(entry, sink);
    for (std::uint64_t done = 0; done < entry.size;) {
        // An entry of 150000 bytes goes out as 65536, 65536 and 18928. An empty one never calls
        // the sink.
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(piece_size, entry.size - done));
        checked.hand_over(_read_exactly(offset + done, length));
        done += length;
    }
    checked.check_end();
}

void ZipReader::_read_deflated(const ZipEntry& entry, std::uint64_t offset,
                               const std::function<void(std::string_view)>& sink) {
    Inflater inflater;
    z_stream& stream = inflater.stream;
    Checked checked(entry, sink);
    std::string input;
    std::string output(piece_size, '\0');
    std::uint64_t consumed = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        // Refills only once zlib has used up the last piece: next_in points into `input`, so
        // replacing it earlier would lose unread bytes.
        if (stream.avail_in == 0 && consumed < entry.compressed_size) {
            const auto length =
                static_cast<std::size_t>(std::min<std::uint64_t>(piece_size, entry.compressed_size - consumed));
            input = _read_exactly(offset + consumed, length);
            consumed += length;
            stream.next_in = reinterpret_cast<Bytef*>(input.data());
            stream.avail_in = static_cast<uInt>(length);
        }
        // The whole output buffer is free again each round, because the previous piece has already
        // been handed over.
        stream.next_out = reinterpret_cast<Bytef*>(output.data());
        stream.avail_out = static_cast<uInt>(output.size());
        status = inflate(&stream, Z_NO_FLUSH);
        // Z_BUF_ERROR means that no progress was possible. With no input left after the refill
        // above, the compressed data ran out before the stream's end mark.
        if (status == Z_BUF_ERROR && stream.avail_in == 0) {
            throw ZipError("the archive's entry " + entry.name + " is cut short");
        }
        if (status != Z_OK && status != Z_STREAM_END) {
            std::string words = "the archive's entry " + entry.name + " is corrupt: ";
            words += stream.msg ? stream.msg : "bad data";
            throw ZipError(words);
        }
        // avail_out is the space left unused: with 65000 of 65536 left, the piece is the first 536
        // bytes. It may also be empty.
        checked.hand_over(std::string_view(output.data(), output.size() - stream.avail_out));
    }
    // The deflate stream marks its own end. Input left in the buffer or not yet read means that
    // compressed_size claims more than the stream used.
    if (stream.avail_in != 0 || consumed != entry.compressed_size) {
        throw ZipError("the archive is corrupt: the entry " + entry.name + " has data after its end");
    }
    checked.check_end();
}

std::string ZipReader::_read_exactly(std::uint64_t offset, std::size_t size) {
    return read_exactly(source_, offset, size);
}

}  // namespace tessary::platform
