/*
 * Packs descriptors into a byte vector in three passes: count, flags, handles. Two descriptors
 * with 8-byte handles give 4 + 2 * (1 + 8) = 22 bytes.
 */
#include "platform/crt_descriptors.hpp"

#include <stdexcept>

namespace tessary::platform {

namespace {

void append_little_endian(std::vector<unsigned char>& block, std::uint64_t value, std::size_t size) {
    // Low byte first: 0x1234 at size 4 gives 34 12 00 00. Higher bytes are dropped. Callers pass
    // at most 8, which keeps the shift below 64.
    for (std::size_t i = 0; i < size; ++i) block.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

}  // namespace

std::vector<unsigned char> crt_descriptor_block(const std::vector<CrtDescriptor>& descriptors,
                                                std::size_t handle_size) {
    if (handle_size != 4 && handle_size != 8) throw std::invalid_argument("a handle is 4 or 8 bytes");
    std::vector<unsigned char> block;
    block.reserve(4 + descriptors.size() * (1 + handle_size));
    append_little_endian(block, descriptors.size(), 4);
    for (const CrtDescriptor& descriptor : descriptors) block.push_back(descriptor.flags);
    for (const CrtDescriptor& descriptor : descriptors) append_little_endian(block, descriptor.handle, handle_size);
    return block;
}

}  // namespace tessary::platform
