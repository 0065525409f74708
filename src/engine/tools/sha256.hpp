#pragma once
// SHA-256 (FIPS 180-4), fed in pieces as a download arrives, for checking a
// downloaded tool against the digest its release publishes.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessary::engine {

class Sha256 {
public:
    Sha256();

    // Adds the next bytes of the message.
    void update(std::string_view bytes);

    // The digest of everything added, as 64 lower-case hexadecimal digits.
    // Ends the message: call it once.
    std::string hex_digest();

private:
    void _compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> block_{};
    std::size_t block_used_ = 0;
    std::uint64_t message_bytes_ = 0;
};

// The hex digest of one whole message.
std::string sha256_hex(std::string_view bytes);

}  // namespace tessary::engine
