/*
 * Writes digests as hex text and hashes whole buffers or files, a file through one reused buffer,
 * so its size does not affect memory use.
 */
#include "platform/sha256.hpp"

#include <vector>

#include "base/ascii.hpp"
#include "platform/files.hpp"

namespace tessary::platform {

std::string Sha256::hex_digest() {
    std::string hex;
    for (std::uint8_t byte : _finish()) {
        // High half first: 0xa3 gives "a3".
        hex += ascii::lower_hex_digits[byte >> 4];
        hex += ascii::lower_hex_digits[byte & 0xf];
    }
    return hex;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.hex_digest();
}

std::string sha256_file_hex(const std::filesystem::path& file) {
    constexpr std::size_t piece_size = 64 * 1024;
    InputFile input(file);
    Sha256 hash;
    std::vector<char> piece(piece_size);
    // Advances by the bytes actually read, so a short read skips nothing; an empty file gives the
    // empty message's digest.
    for (std::uint64_t offset = 0;;) {
        const std::size_t got = input.read_at(offset, piece.data(), piece.size());
        if (got == 0) break;
        hash.update(std::string_view(piece.data(), got));
        offset += got;
    }
    return hash.hex_digest();
}

}  // namespace tessary::platform
