/*
 * Computes SHA-256 over a message that may arrive in pieces of whatever size. Bytes given to
 * update are hashed 64 at a time by _compress, which folds each block into the eight words of
 * state_; an incomplete block waits in block_ for the next call. hex_digest pads the message by
 * feeding update itself, then prints state_, so the object's state is used up afterwards and a new
 * message needs a new object.
 */
#include "engine/tools/sha256.hpp"

#include <algorithm>
#include <cstring>

#include "base/ascii.hpp"

namespace tessary::engine {

namespace {

constexpr std::array<std::uint32_t, 64> round_constants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::array<std::uint32_t, 8> initial_state = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// n must stay between 1 and 31: at 0 or 32 one of the two shifts would be by the full width, which
// is undefined.
constexpr std::uint32_t rotate_right(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

std::uint32_t load_big_endian(const std::uint8_t* bytes) {
    // Each byte is widened before shifting; otherwise it would be promoted to a signed int, and a
    // byte of 0x80 or more shifted by 24 would reach the sign bit.
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

}  // namespace

Sha256::Sha256() : state_(initial_state) {}

void Sha256::update(std::string_view bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::size_t left = bytes.size();
    message_bytes_ += left;
    while (left > 0) {
        // Whole blocks straight from the input; the rest waits in block_.
        if (block_used_ == 0 && left >= block_.size()) {
            _compress(data);
            data += block_.size();
            left -= block_.size();
            continue;
        }
        // With 60 bytes waiting and 10 arriving, 4 complete the block and the other 6 start the
        // next one.
        const std::size_t take = std::min(left, block_.size() - block_used_);
        std::memcpy(block_.data() + block_used_, data, take);
        block_used_ += take;
        data += take;
        left -= take;
        if (block_used_ == block_.size()) {
            _compress(block_.data());
            block_used_ = 0;
        }
    }
}

std::string Sha256::hex_digest() {
    // Padding: one 1 bit, zeros up to 8 bytes short of a block boundary, then
    // the message length in bits, big-endian.
    const std::uint64_t message_bits = message_bytes_ * 8;
    const std::uint8_t one_bit = 0x80;
    update(std::string_view(reinterpret_cast<const char*>(&one_bit), 1));
    // After "abc" and the 0x80 byte, 4 bytes are waiting, so 52 zeros follow. After 60 bytes, 3
    // zeros finish that block and 56 more go into another.
    const std::uint8_t zero = 0;
    while (block_used_ != 56) update(std::string_view(reinterpret_cast<const char*>(&zero), 1));
    std::array<char, 8> length{};
    for (int i = 0; i < 8; ++i) length[i] = static_cast<char>(message_bits >> (56 - 8 * i));
    // These 8 bytes fill the block from 56 to 64, so update compresses it and nothing is left
    // waiting.
    update(std::string_view(length.data(), length.size()));

    std::string hex;
    for (std::uint32_t word : state_) {
        // Highest four bits first, keeping leading zeros, so each word gives exactly 8 digits.
        for (int shift = 28; shift >= 0; shift -= 4) hex += ascii::lower_hex_digits[(word >> shift) & 0xf];
    }
    return hex;
}

void Sha256::_compress(const std::uint8_t* block) {
    std::array<std::uint32_t, 64> schedule;
    for (int i = 0; i < 16; ++i) schedule[i] = load_big_endian(block + 4 * i);
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 = rotate_right(schedule[i - 15], 7) ^ rotate_right(schedule[i - 15], 18) ^
                                 (schedule[i - 15] >> 3);
        const std::uint32_t s1 = rotate_right(schedule[i - 2], 17) ^ rotate_right(schedule[i - 2], 19) ^
                                 (schedule[i - 2] >> 10);
        schedule[i] = schedule[i - 16] + s0 + schedule[i - 7] + s1;
    }

    // Copies, not references: state_ must keep its old value for the addition at the end.
    auto [a, b, c, d, e, f, g, h] = state_;
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t sum1 = rotate_right(e, 6) ^ rotate_right(e, 11) ^ rotate_right(e, 25);
        const std::uint32_t choose = (e & f) ^ (~e & g);
        const std::uint32_t t1 = h + sum1 + choose + round_constants[i] + schedule[i];
        const std::uint32_t sum0 = rotate_right(a, 2) ^ rotate_right(a, 13) ^ rotate_right(a, 22);
        const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t t2 = sum0 + majority;
        // Shifted from h upwards, so each variable is read before it is overwritten.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    const std::array<std::uint32_t, 8> worked = {a, b, c, d, e, f, g, h};
    for (std::size_t i = 0; i < state_.size(); ++i) state_[i] += worked[i];
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.hex_digest();
}

}  // namespace tessary::engine
