#pragma once
// Zip archives made from bytes, for the archive tests on both systems and
// the zip reader's fuzzer: entries stored or deflated by zlib, with the
// fields a fault needs (a Unix file type, an encrypted flag, a wrong CRC-32,
// a declared size that differs from the data) set by hand.
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/zip_reader.hpp"

namespace tessary::test {

struct ZipFixtureEntry {
    std::string name;
    std::string data;
    bool deflated = true;
    // Marks the entry as made on Unix, with this st_mode (file type and
    // permissions) in its external attributes.
    std::optional<std::uint32_t> unix_mode;
    std::uint16_t flags = 0;                     // bit 0: encrypted
    std::optional<std::uint16_t> method;         // else 8 or 0, as `deflated` says
    std::optional<std::uint64_t> declared_size;  // else the data's; zip64 above 4 GiB
    std::optional<std::uint32_t> crc32;          // else the data's
};

inline ZipFixtureEntry zip_entry(std::string name, std::string data, bool deflated = true) {
    ZipFixtureEntry entry;
    entry.name = std::move(name);
    entry.data = std::move(data);
    entry.deflated = deflated;
    return entry;
}

// An entry made on Unix with `mode` (file type and permissions).
inline ZipFixtureEntry unix_zip_entry(std::string name, std::string data, std::uint32_t mode) {
    ZipFixtureEntry entry = zip_entry(std::move(name), std::move(data));
    entry.unix_mode = mode;
    return entry;
}

inline void put_little_endian(std::string& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

inline std::string raw_deflate(std::string_view data) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

inline std::uint32_t crc32_of(std::string_view data) {
    return static_cast<std::uint32_t>(
        crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

inline std::string make_zip(const std::vector<ZipFixtureEntry>& entries) {
    std::string body;
    std::string directory;
    for (const ZipFixtureEntry& entry : entries) {
        const std::string stored = entry.deflated ? raw_deflate(entry.data) : entry.data;
        const std::uint16_t method = entry.method.value_or(entry.deflated ? 8 : 0);
        const std::uint32_t crc = entry.crc32.value_or(crc32_of(entry.data));
        const std::uint64_t size = entry.declared_size.value_or(entry.data.size());
        const bool zip64 = size > 0xffffffff;
        const std::uint64_t offset = body.size();

        put_little_endian(body, 0x04034b50, 4);
        put_little_endian(body, zip64 ? 45 : 20, 2);
        put_little_endian(body, entry.flags, 2);
        put_little_endian(body, method, 2);
        put_little_endian(body, 0, 2);     // time
        put_little_endian(body, 0x21, 2);  // 1980-01-01
        put_little_endian(body, crc, 4);
        put_little_endian(body, stored.size(), 4);
        put_little_endian(body, zip64 ? 0xffffffff : size, 4);
        put_little_endian(body, entry.name.size(), 2);
        put_little_endian(body, 0, 2);
        body += entry.name;
        body += stored;

        const std::uint16_t made_by = entry.unix_mode ? (3 << 8) | 20 : 20;
        put_little_endian(directory, 0x02014b50, 4);
        put_little_endian(directory, made_by, 2);
        put_little_endian(directory, zip64 ? 45 : 20, 2);
        put_little_endian(directory, entry.flags, 2);
        put_little_endian(directory, method, 2);
        put_little_endian(directory, 0, 2);
        put_little_endian(directory, 0x21, 2);
        put_little_endian(directory, crc, 4);
        put_little_endian(directory, stored.size(), 4);
        put_little_endian(directory, zip64 ? 0xffffffff : size, 4);
        put_little_endian(directory, entry.name.size(), 2);
        put_little_endian(directory, zip64 ? 12 : 0, 2);  // extra field
        put_little_endian(directory, 0, 2);               // comment
        put_little_endian(directory, 0, 2);               // disk
        put_little_endian(directory, 0, 2);               // internal attributes
        put_little_endian(directory, std::uint64_t{entry.unix_mode.value_or(0)} << 16, 4);
        put_little_endian(directory, offset, 4);
        directory += entry.name;
        if (zip64) {
            put_little_endian(directory, 0x0001, 2);
            put_little_endian(directory, 8, 2);
            put_little_endian(directory, size, 8);
        }
    }
    std::string zip = body + directory;
    put_little_endian(zip, 0x06054b50, 4);
    put_little_endian(zip, 0, 4);  // this disk, the directory's disk
    put_little_endian(zip, entries.size(), 2);
    put_little_endian(zip, entries.size(), 2);
    put_little_endian(zip, directory.size(), 4);
    put_little_endian(zip, body.size(), 4);
    put_little_endian(zip, 0, 2);  // comment
    return zip;
}

// Offsets of the end of central directory record's fields in a zip that
// make_zip made (no comment).
inline constexpr std::size_t zip_end_record_size = 22;
inline constexpr std::size_t zip_directory_offset_field = 16;

inline void patch_little_endian(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// A zip held in memory.
class MemoryZipSource : public platform::ZipSource {
public:
    explicit MemoryZipSource(std::string_view bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::size_t read_at(std::uint64_t offset, char* buffer, std::size_t size) override {
        if (offset >= bytes_.size()) return 0;
        const std::string_view part = bytes_.substr(static_cast<std::size_t>(offset), size);
        part.copy(buffer, part.size());
        return part.size();
    }

private:
    std::string_view bytes_;
};

}  // namespace tessary::test
