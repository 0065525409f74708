#pragma once
// SHA-256, fed in pieces as a download arrives, for checking a downloaded
// tool or release archive against the digest its release publishes. The
// hashing itself is the system's: OpenSSL's libcrypto (sha256_posix.cpp) or
// Windows' CNG (sha256_win32.cpp).
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tessary::platform {

class Sha256 {
public:
    // Throws std::runtime_error in the library's words when the system
    // cannot hash (it always can on a working system).
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // Adds the next bytes of the message.
    void update(std::string_view bytes);

    // The digest of everything added, as 64 lower-case hexadecimal digits.
    // Ends the message: call it once.
    std::string hex_digest();

private:
    std::array<std::uint8_t, 32> _finish();

    struct State;  // the library's hashing context
    std::unique_ptr<State> state_;
};

// The hex digest of one whole message.
std::string sha256_hex(std::string_view bytes);

// The hex digest of a file's contents, read in 64 KiB pieces. Throws
// std::system_error naming the file when it cannot be read.
std::string sha256_file_hex(const std::filesystem::path& file);

}  // namespace tessary::platform
